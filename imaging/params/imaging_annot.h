// Imaging annotations of a TIFF page. Holds nothing yet: the annotation objects, their stream
// form and their drawing come with the annotation layer.
#pragma once

class TKVImagingAnnot {};
