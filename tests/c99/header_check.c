/* The public header, compiled as strict C99: every declaration must be
 * valid C and usable without any other header of the project. */
#include "vorn/vorn.h"

#include <stddef.h>

/* The record the application fills must be exactly 276 bytes. */
typedef char app_file_spec_is_276_bytes[(sizeof(AppFileSpec) == VORN_APP_FILE_SPEC_SIZE) ? 1 : -1];

int vorn_c99_check_signatures(void);
int vorn_c99_check_signatures(void) {
    /* Take the address of every exported function with its declared type. */
    int32_t (*sys_cfg)(DrvRecord *, uint32_t, const uint8_t *, uint32_t *, uint8_t *) = vorn_SysCfg;
    int32_t (*cfg)(DrvRecord *, uint32_t *) = vorn_Cfg;
    int32_t (*open_link)(DrvRecord **, VornCallBack, void *, uint32_t) = vorn_New;
    int32_t (*app_start)(const AppFileSpec *, uint32_t) = vorn_AppStart;
    return (sys_cfg != NULL) + (cfg != NULL) + (open_link != NULL) + (app_start != NULL) +
           (vorn_Del != NULL) + (vorn_AppEnd != NULL) + (usercfg_Start != NULL) +
           (usercfg_End != NULL);
}
