/* A C host whose own globals have the names of the module's exported data compiles against the
 * header: those are declared only for the module's own build, or when RAZAZ_IZU_MODULE_DATA is
 * defined. */
#include <razaz_izu.h>

int version = 2;
const char* RasInit = "the host's own";
double RasOverlayId[2];

int host_names_checks(void) {
    return version == 2 && RasInit[0] == 't' && RasOverlayId[0] == 0 ? 0 : 1;
}
