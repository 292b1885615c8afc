// Holds the shell library target until its first sources land.
namespace brellwick_shell_placeholder {}
