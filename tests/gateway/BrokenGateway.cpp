// A gateway library that lacks RelayXml: CallService must refuse it cleanly.
extern "C" __attribute__((visibility("default"))) void PostbridgeFree(char*) { }
