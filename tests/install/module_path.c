/* Prints the module's path as a host's build gave it, in RAZAZ_IZU_MODULE: the README's build
 * lines (pkg-config and CMake) define it so. */
#include <razaz_izu.h>
#include <stdio.h>

int main(void) { return puts(RAZAZ_IZU_MODULE) < 0; }
