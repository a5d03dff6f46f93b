/*
 * win32Image.cpp --
 *
 *    The driver image and version resource bytes (see win32Image.h), written field by field as
 *    the PE and VS_VERSIONINFO layouts give them.
 */

#include "win32Image.h"

#include <cstring>

namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kHeaderOffset = 0x40;     /* e_lfanew: the PE signature right after the DOS header */
constexpr size_t kFixedInfoSize = 52;

void Put16(std::string *bytes, size_t at, uint16_t value)
{
   (*bytes)[at] = (char)(value & 0xFF);
   (*bytes)[at + 1] = (char)(value >> 8);
}

void Put32(std::string *bytes, size_t at, uint32_t value)
{
   Put16(bytes, at, (uint16_t)(value & 0xFFFF));
   Put16(bytes, at + 2, (uint16_t)(value >> 16));
}

void Put64(std::string *bytes, size_t at, uint64_t value)
{
   Put32(bytes, at, (uint32_t)value);
   Put32(bytes, at + 4, (uint32_t)(value >> 32));
}

void Append16(std::vector<uint8_t> *block, uint16_t value)
{
   block->push_back((uint8_t)(value & 0xFF));
   block->push_back((uint8_t)(value >> 8));
}

void Append32(std::vector<uint8_t> *block, uint32_t value)
{
   Append16(block, (uint16_t)(value & 0xFFFF));
   Append16(block, (uint16_t)(value >> 16));
}

} // namespace

std::string Win32DriverImage(void)
{
   const size_t pe = kHeaderOffset, optional = pe + 24, section = optional + 240;
   std::string bytes(2 * kFileAlignment, '\0');
   bytes[0] = 'M';
   bytes[1] = 'Z';
   Put32(&bytes, 0x3C, kHeaderOffset);
   memcpy(&bytes[pe], "PE\0\0", 4);
   Put16(&bytes, pe + 4, 0x8664);                 /* x64 */
   Put16(&bytes, pe + 6, 1);                      /* one section */
   Put16(&bytes, pe + 20, 240);                   /* size of the PE32+ optional header */
   Put16(&bytes, pe + 22, 0x2023);                /* DLL, large addresses, executable, no relocations */
   Put16(&bytes, optional, 0x20B);                /* PE32+ */
   bytes[optional + 2] = 1;                       /* linker version 1.0 */
   Put32(&bytes, optional + 4, kFileAlignment);   /* size of code */
   Put32(&bytes, optional + 16, kSectionAlignment); /* entry point */
   Put32(&bytes, optional + 20, kSectionAlignment); /* base of code */
   Put64(&bytes, optional + 24, 0x180000000ull);  /* image base */
   Put32(&bytes, optional + 32, kSectionAlignment);
   Put32(&bytes, optional + 36, kFileAlignment);
   Put16(&bytes, optional + 40, 6);               /* operating system 6.0 */
   Put16(&bytes, optional + 48, 6);               /* subsystem 6.0 */
   Put32(&bytes, optional + 56, 2 * kSectionAlignment); /* size of image */
   Put32(&bytes, optional + 60, kFileAlignment);  /* size of headers */
   Put16(&bytes, optional + 68, 1);               /* native subsystem: a driver */
   Put64(&bytes, optional + 72, 0x40000);         /* stack reserve, commit; heap reserve, commit */
   Put64(&bytes, optional + 80, 0x1000);
   Put64(&bytes, optional + 88, 0x100000);
   Put64(&bytes, optional + 96, 0x1000);
   Put32(&bytes, optional + 108, 16);             /* data directories, all empty */
   memcpy(&bytes[section], ".text", 5);
   Put32(&bytes, section + 8, 16);                /* virtual size */
   Put32(&bytes, section + 12, kSectionAlignment);
   Put32(&bytes, section + 16, kFileAlignment);   /* raw size */
   Put32(&bytes, section + 20, kFileAlignment);   /* raw data offset */
   Put32(&bytes, section + 36, 0x60000020);       /* code, executable, readable */
   /*
    * The entry point, as DriverEntry (a driver object's address second) STATUS_SUCCESS, as
    * DllMain (a reason code second) TRUE: Wine loads a driver whose image path is relative as a
    * DLL first. xor eax, eax; cmp rdx, 0x10000; setb al; ret.
    */
   const char code[] = { '\x31', '\xC0', '\x48', '\x81', '\xFA', '\x00', '\x00', '\x01', '\x00',
                         '\x0F', '\x92', '\xC0', '\xC3' };
   memcpy(&bytes[kFileAlignment], code, sizeof code);
   return bytes;
}

std::vector<uint8_t> Win32VersionBlock(uint32_t versionMS, uint32_t versionLS, uint32_t fixedInfoSize)
{
   static const char key[] = "VS_VERSION_INFO";
   size_t fixed = fixedInfoSize < kFixedInfoSize ? fixedInfoSize : kFixedInfoSize;
   std::vector<uint8_t> block;
   Append16(&block, 0);                           /* wLength, set below */
   Append16(&block, (uint16_t)fixed);             /* wValueLength */
   Append16(&block, 0);                           /* binary data */
   for (const char *c = key; c <= key + sizeof key - 1; c++) {
      Append16(&block, (uint16_t)*c);
   }
   while (block.size() % 4 != 0) {
      block.push_back(0);
   }
   std::vector<uint8_t> info;
   const uint32_t words[] = {
      0xFEEF04BD, 0x00010000,   /* signature, structure version */
      versionMS, versionLS,     /* file version */
      versionMS, versionLS,     /* product version */
      0x3F, 0,                  /* flags mask, flags */
      0x00040004, 3, 0,         /* VOS_NT_WINDOWS32, VFT_DRV, no subtype */
      0, 0,                     /* date */
   };
   for (uint32_t word : words) {
      Append32(&info, word);
   }
   block.insert(block.end(), info.begin(), info.begin() + fixed);
   while (block.size() % 4 != 0) {
      block.push_back(0);
   }
   block[0] = (uint8_t)(block.size() & 0xFF);
   block[1] = (uint8_t)(block.size() >> 8);
   return block;
}
