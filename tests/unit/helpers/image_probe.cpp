// A small shared library that the tests open from memory.  Built twice: as
// is, and calling a function no one defines (bound when opened).
extern "C" {
#ifdef PELGAR_PROBE_UNBOUND
int PelgarNowhereDefined();
__attribute__((visibility("default"))) int PelgarImageProbe() { return PelgarNowhereDefined(); }
#else
__attribute__((visibility("default"))) int PelgarImageProbe() { return 42; }
#endif
}
