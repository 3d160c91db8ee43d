/* The public header, compiled as strict C99: every declaration must be
 * valid C and usable without any other header of the project. The typed
 * assignments below fail to compile if a declaration changes its signature. */
#include "vorn/vorn.h"

#include <stddef.h>

/* The record the application fills must be exactly 276 bytes. */
typedef char app_file_spec_is_276_bytes[(sizeof(AppFileSpec) == VORN_APP_FILE_SPEC_SIZE) ? 1 : -1];

struct vorn_c99_signatures {
    int32_t (*sys_cfg)(DrvRecord *, uint32_t, const uint8_t *, uint32_t *, uint8_t *);
    int32_t (*atr_get)(DrvRecord *, uint32_t, uint32_t *, uint8_t *);
    int32_t (*cfg)(DrvRecord *, uint32_t *);
    int32_t (*open_link)(DrvRecord **, VornCallBack, void *, uint32_t);
    int32_t (*close_link)(DrvRecord *);
    int32_t (*app_start)(const AppFileSpec *, uint32_t);
    int32_t (*start)(uint32_t);
};

const struct vorn_c99_signatures vorn_c99_signatures = {
    vorn_SysCfg, vorn_ATRGet, vorn_Cfg, vorn_New, vorn_Del, vorn_AppStart, usercfg_Start,
};
