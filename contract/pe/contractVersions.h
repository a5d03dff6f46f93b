/* The version resource of versioned.dll; every part differs so a swapped word shows. */
#define CONTRACT_FILE_VERSION 2,17,300,40001
#define CONTRACT_FILE_VERSION_TEXT "2.17.300.40001"
#define CONTRACT_FILE_VERSION_MS 0x00020011u
#define CONTRACT_FILE_VERSION_LS 0x012C9C41u
