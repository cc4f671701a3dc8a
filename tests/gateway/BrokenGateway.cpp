// A gateway library that lacks RelayXml: callService must refuse it cleanly.
extern "C" __attribute__((visibility("default"))) void PostbridgeFree(char*) { }
