// What the service program needs of the crypto library while the library is
// not part of the build: no texts and no error lines. The error reports of
// the console commands then describe a library code as "Error description not
// found". Linked only when the build has no ostrel1 target (see CMakeLists.txt).
#include "cryptolib/ostl.h"

extern "C" {

uint32_t OSTL_FreeMem(CryptoContext, void*) { return 0; }

char* OSTL_GetErrorText(uint32_t, char*, uint32_t) { return nullptr; }

uint32_t OSTL_GetErrorLineEx(CryptoContext, DataBlob*, DataBlob*, uint32_t*, DataBlob*) { return 1; }

}  // extern "C"
