/* A C program that uses only the public header: a method call on a null
 * handle is refused with the framework's "not supported" status, and a
 * vorn_Del without a link answers "no link". */
#include "vorn/vorn.h"

#include <stdio.h>

int vorn_c99_check_signatures(void);

int main(void) {
    uint32_t block[VORN_CFG_WORDS] = {0};
    if (vorn_c99_check_signatures() != 8) return 1;
    if (vorn_SW12Put(NULL, 0x9000) != SYS_ERR_NOTSUPPORTED) return 2;
    if (vorn_Cfg(NULL, block) != SYS_ERR_NOTSUPPORTED) return 3;
    if (vorn_Del(NULL) != VORN_ERR_NOLINK) return 4;
    puts("c99 program: 3 calls answered as documented");
    return 0;
}
