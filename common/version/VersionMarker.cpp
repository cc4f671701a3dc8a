// The version marker every program file carries in its bytes (see Version.h). Each shared
// library gets its own copy: the updater reads the marker of every file it replaces.
extern "C" __attribute__((used, visibility("hidden"))) const char qm_version_marker[] = "QMVERSION:" QM_VERSION_TEXT;
