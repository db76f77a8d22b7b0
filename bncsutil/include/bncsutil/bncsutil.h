/*
 * libbncsutil: the Battle.net logon computations, as plain C exports.
 *
 * Texts are zero-terminated single-byte strings. Output buffers belong to
 * the caller and are written whole (zero bytes included). A null pointer or
 * other unusable argument never crashes: the call then writes nothing (or
 * returns 0 / NULL where it has a result), except nls_get_M1, which fills its
 * output with a proof that cannot verify.
 *
 * Every nls_t handle is independent: the library keeps no state between
 * handles, so handles may be used from different threads (one thread per
 * handle at a time).
 */
#ifndef BNCSUTIL_BNCSUTIL_H
#define BNCSUTIL_BNCSUTIL_H

#include <stdint.h>

#if defined(BNCSUTIL_BUILDING)
#define BNCSUTIL_EXPORT __attribute__((visibility("default")))
#else
#define BNCSUTIL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque state of one NLS (WarCraft III) logon. */
typedef struct nls_t nls_t;

/* Writes the library's version text ("1.4.0") and a terminating zero into a
 * 12-byte buffer; returns the number of characters of the text. */
BNCSUTIL_EXPORT int bncsutil_getVersionString(char* out12);

/* Legacy logon: the 20-byte broken-SHA-1 hash of the lower-cased password. */
BNCSUTIL_EXPORT void hashPassword(const char* password, char* out20);

/* Legacy logon: the 20-byte proof, broken SHA-1 over client token, server
 * token (both 32-bit little-endian) and hashPassword(password). */
BNCSUTIL_EXPORT void doubleHashPassword(const char* password, uint32_t clientToken,
                                        uint32_t serverToken, char* out20);

/* Starts an NLS logon for the account; NULL on failure (null arguments, no
 * memory). Release with nls_free. */
BNCSUTIL_EXPORT nls_t* nls_init(const char* username, const char* password);

/* The 32-byte client key A (little-endian). The private value behind it is
 * drawn at first use and kept for the life of the handle, so repeated calls
 * give the same A. */
BNCSUTIL_EXPORT void nls_get_A(nls_t* nls, char* out32);

/* The 20-byte client proof M1 for the server key B and the salt from the
 * server's SID_AUTH_ACCOUNTLOGON reply. A B that is 0 mod N is refused: the
 * output is then all zero bytes, which no server accepts. */
BNCSUTIL_EXPORT void nls_get_M1(nls_t* nls, char* out20, const char* B32, const char* salt32);

/* Fills buf with the SID_AUTH_ACCOUNTCREATE payload: a fresh 32-byte salt,
 * the 32-byte verifier and the zero-terminated account name (name length +
 * 65 bytes). Returns the bytes written, 0 when buf is too small or the
 * payload cannot be made. */
BNCSUTIL_EXPORT unsigned long nls_account_create(nls_t* nls, char* buf, unsigned long bufSize);

/* Releases the handle and wipes its secrets; nls_free(NULL) does nothing. */
BNCSUTIL_EXPORT void nls_free(nls_t* nls);

/* Function types, for hosts that load the library at run time. */
typedef int (*bncsutil_getVersionString_fn)(char*);
typedef void (*hashPassword_fn)(const char*, char*);
typedef void (*doubleHashPassword_fn)(const char*, uint32_t, uint32_t, char*);
typedef nls_t* (*nls_init_fn)(const char*, const char*);
typedef void (*nls_get_A_fn)(nls_t*, char*);
typedef void (*nls_get_M1_fn)(nls_t*, char*, const char*, const char*);
typedef unsigned long (*nls_account_create_fn)(nls_t*, char*, unsigned long);
typedef void (*nls_free_fn)(nls_t*);

#ifdef __cplusplus
}
#endif

#endif /* BNCSUTIL_BNCSUTIL_H */
