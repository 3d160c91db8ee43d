/* A C program that uses only the public header: method calls on a null
 * handle are refused with the framework's "not supported" status, and a
 * vorn_Del without a link answers "no link". */
#include "vorn/vorn.h"

#include <stdio.h>

int main(void) {
    uint32_t block[VORN_CFG_WORDS] = {0};
    uint32_t room = 0;
    if (vorn_SW12Put(NULL, 0x9000) != SYS_ERR_NOTSUPPORTED) return 2;
    if (vorn_Cfg(NULL, block) != SYS_ERR_NOTSUPPORTED) return 3;
    if (vorn_ATRGet(NULL, 0, &room, NULL) != SYS_ERR_NOTSUPPORTED) return 4;
    if (vorn_Del(NULL) != VORN_ERR_NOLINK) return 5;
    puts("c99 program: 4 calls answered as documented");
    return 0;
}
