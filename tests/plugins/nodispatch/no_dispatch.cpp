// A library that loads but exports no Dispatch: the daemon must report it and idle.
extern "C" __attribute__((visibility("default"))) int NotTheEntry() { return 0; }
