/*
 * Test-only entry points of libbncsutil: they fix the values that a logon
 * otherwise draws at random, so known answers can be reproduced. Programs
 * must never call them.
 */
#ifndef BNCSUTIL_BNCSUTIL_TESTING_H
#define BNCSUTIL_BNCSUTIL_TESTING_H

#include "bncsutil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the private value a to the 32 bytes a32 read little-endian, mod N.
 * Takes effect for the following nls_get_A / nls_get_M1 calls. */
BNCSUTIL_EXPORT void nls_test_set_private(nls_t* nls, const char* a32);

/* Makes nls_account_create use the 32 bytes salt32 instead of a random salt. */
BNCSUTIL_EXPORT void nls_test_set_salt(nls_t* nls, const char* salt32);

#ifdef __cplusplus
}
#endif

#endif /* BNCSUTIL_BNCSUTIL_TESTING_H */
