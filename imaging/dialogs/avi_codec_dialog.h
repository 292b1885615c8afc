// The choice of a video codec for new AVI files.
#pragma once
#include <string>

class QDialog;

// The dialog itself: a list of the codecs, OK and Cancel. Object names: "codecList", "okButton",
// "cancelButton". Each item's data is its four-character code.
QDialog* KVCreateAVICodecDialog();
// Shows it modally: "DIB " for full frames, "MJPG" for motion JPEG, "" when cancelled.
std::string KVShowAVICodecDialog();
