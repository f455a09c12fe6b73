/* A library that imports a function from a library that exists nowhere: loading it
   fails the way a missing runtime library does (ERROR_MOD_NOT_FOUND). */
__declspec(dllimport) int vantorel_absent_function(void);

__declspec(dllexport) int vantorel_needs_absent(void) { return vantorel_absent_function(); }
