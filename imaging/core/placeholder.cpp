// Holds the imaging library target until its first sources land.
namespace brellwick_imaging_placeholder {}
