/*
 * win32Image.h --
 *
 *    The bytes of the files winsim.dll lays out: a driver image (a 64-bit PE whose entry point
 *    succeeds as DriverEntry and as DllMain, so a driver service can be started on it) and the VS_VERSIONINFO resource a
 *    file with a version carries.
 */

#ifndef WINSIM_PE_WIN32_IMAGE_H
#define WINSIM_PE_WIN32_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

/* The image, without resources. */
std::string Win32DriverImage(void);

/*
 * A VS_VERSIONINFO block with the file and product version; its VS_FIXEDFILEINFO is the first
 * `fixedInfoSize` bytes (52 for a whole one).
 */
std::vector<uint8_t> Win32VersionBlock(uint32_t versionMS, uint32_t versionLS, uint32_t fixedInfoSize);

#endif /* WINSIM_PE_WIN32_IMAGE_H */
