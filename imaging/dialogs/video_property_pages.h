// Property pages of video sources: the test pattern and a capture device's controls.
#pragma once
#include <string>
#include <vector>

#include "imaging/io/media_graph.h"

class QDialog;
class QWidget;

// The test pattern page: a list of the patterns ("patternList"; the item's row is the pattern),
// "okButton", "cancelButton".
QDialog* KVCreateTestPatternPage(QWidget* parent, int32_t pattern);
// Modal; true with pattern set when OK was pressed.
bool KVShowTestPatternPage(QWidget* parent, int32_t& pattern);

// A device's controls, one slider each ("control0", "control1", ... in list order, each with its
// name as a label), "defaultsButton", "okButton", "cancelButton".
QDialog* KVCreateDeviceControlsPage(QWidget* parent, const std::string& device,
                                    const std::vector<TKVDeviceControl>& controls);
// Modal; true with the values set from the sliders when OK was pressed.
bool KVShowDeviceControlsPage(QWidget* parent, const std::string& device, std::vector<TKVDeviceControl>& controls);
