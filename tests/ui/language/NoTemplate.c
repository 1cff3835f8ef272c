/* A library that loads but holds no dialog template. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int SondrellTestNoTemplate(void) { return 0; }
