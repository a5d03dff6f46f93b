/*
 * seamProbe.cpp --
 *
 *    Compiled as a plug-in source is, with HALLIX_SEAM_HEADER naming one winsim header:
 *    checkSeam.cmake builds it once with a header the plug-in may include and once with one
 *    it must not reach.
 */

#include HALLIX_SEAM_HEADER

int
HallixSeamProbe(void)
{
   return 0;
}
