// Crypto-library functions the program calls that the library in the tree
// does not export yet. Each refuses with ERROR_CALL_NOT_IMPLEMENTED, which the
// caller logs like any failure of the library (a CRL reload shows as an error
// record; nothing is faked as done).
//
// Built as a static archive placed after the program's libraries on the link
// line: the linker takes a function from here only while no library defines
// it, so a function drops out of the program by itself once libostrel1.so
// exports it. Delete this file when every function is in the library.
#include "cryptolib/ostl.h"
#include "platform/win32_error.h"

extern "C" {

uint32_t OSTL_Ctrl(CryptoContext, uint32_t, CtrlBlock*) { return platform::ERROR_CALL_NOT_IMPLEMENTED; }

}  // extern "C"
