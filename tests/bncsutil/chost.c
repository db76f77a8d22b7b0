/* The header used from plain C, as a C host would: it must compile as C and
 * the calls must link without any C++ in between. */
#include "bncsutil/bncsutil.h"

#include <string.h>

int c_host_logon_calls(char* hash20, char* A32) {
    char version[12];
    if (bncsutil_getVersionString(version) != 5 || memcmp(version, "1.4.0", 5) != 0)
        return 0;
    hashPassword("password", hash20);
    nls_t* nls = nls_init("robot", "secret");
    if (!nls)
        return 0;
    nls_get_A(nls, A32);
    char buf[70];
    unsigned long n = nls_account_create(nls, buf, sizeof buf);
    nls_free(nls);
    return n == 70;
}
