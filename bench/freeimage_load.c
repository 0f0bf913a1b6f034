/* Loads a Sun Raster file with FreeImage_Load, for the whole-process comparison: the peer's
 * decoder with nothing after it.
 *   freeimage_load FILE        exit status 0 when the image loaded */
#include <FreeImage.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: freeimage_load FILE\n");
        return 2;
    }
    FreeImage_Initialise(FALSE);
    FIBITMAP* image = FreeImage_Load(FIF_RAS, argv[1], 0);
    const int loaded = image != NULL;
    if (loaded) FreeImage_Unload(image);
    FreeImage_DeInitialise();
    return loaded ? 0 : 1;
}
