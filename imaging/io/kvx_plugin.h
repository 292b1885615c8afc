/* The interface between the image library and a format plug-in library. A library offers one or
   more formats and must export all nine KVX_ functions below as plain C symbols. The host loads
   it once per format and calls, for one operation: KVX_Initialize, KVX_SetCallBacks, then
   KVX_GetInfo/KVX_SetInfo and one KVX_Execute* call, then KVX_Finalize. */
#ifndef KVX_PLUGIN_H
#define KVX_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keys of KVX_GetInfo and KVX_SetInfo. Keys 0, 1, 2 and 261 point at an int32_t; key 4 is the
   address of the pixel rows: top row first, each row byte-aligned ((width * bits + 7) / 8 bytes),
   24-bit pixels in red, green, blue order, 48-bit samples most significant byte first, 16-bit
   grey samples in the host's byte order. */
enum {
  KVX_KEY_WIDTH = 0,
  KVX_KEY_HEIGHT = 1,
  KVX_KEY_PIXELFORMAT = 2, /* 1 1-bit, 2 8-bit palette, 3 8-bit grey, 4 16-bit grey, 5 24-bit RGB,
                              6 32-bit float grey, 7 CMYK, 8 48-bit RGB, 9 CIELab */
  KVX_KEY_ROWS = 4,
  KVX_KEY_CAPABILITIES = 257, /* int32_t: KVX_CAN_* */
  KVX_KEY_NAME = 258,         /* zero-terminated text */
  KVX_KEY_EXTENSIONS = 259,   /* "EXT1;EXT2", upper case, no dots */
  KVX_KEY_WANTS_EXIF = 260,   /* int32_t: non-zero, the host reads EXIF data before reading */
  KVX_KEY_FORMAT_COUNT = 261  /* int32_t */
};

enum {
  KVX_CAN_READ = 0x1,    /* reads and can be tried */
  KVX_CAN_WRITE = 0x10,
  KVX_THREAD_SAFE = 0x100 /* calls need no serialisation */
};

/* The longest value the get-parameter callback writes, terminating zero included; longer
   values are cut. */
#define KVX_MAX_PARAMETER 4096

/* Host callbacks; user is the value given to KVX_SetCallBacks. Positions and sizes above
   2^31 - 1 are reported as 2^31 - 1. A callback that fails returns 0. */
typedef void (*KVX_ProgressFunc)(int32_t percent, void* user);
typedef int32_t (*KVX_ReadFunc)(void* buffer, int32_t count, void* user);
typedef int32_t (*KVX_WriteFunc)(const void* buffer, int32_t count, void* user);
typedef void (*KVX_SetPositionFunc)(int32_t position, void* user);
typedef int32_t (*KVX_GetPositionFunc)(void* user);
typedef int32_t (*KVX_GetSizeFunc)(void* user);
/* Writes at most KVX_MAX_PARAMETER bytes into destination. */
typedef void (*KVX_GetParameterFunc)(const char* name, char* destination, void* user);
typedef void (*KVX_SetParameterFunc)(const char* name, const char* value, void* user);

/* The exports. preview: -1 only the image's description is wanted, 0 the whole image. */
typedef void* (*KVX_InitializeFunc)(int32_t formatIndex);
typedef void (*KVX_FinalizeFunc)(void* context);
typedef void (*KVX_SetCallBacksFunc)(void* context, KVX_ProgressFunc progress, KVX_ReadFunc read,
                                     KVX_WriteFunc write, KVX_SetPositionFunc setPosition,
                                     KVX_GetPositionFunc getPosition, KVX_GetSizeFunc getSize,
                                     KVX_GetParameterFunc getParameter, KVX_SetParameterFunc setParameter,
                                     void* user);
typedef void* (*KVX_GetInfoFunc)(void* context, int32_t key);
typedef void (*KVX_SetInfoFunc)(void* context, int32_t key, void* value);
typedef void (*KVX_ExecuteReadFunc)(void* context, int32_t preview);
typedef void (*KVX_ExecuteWriteFunc)(void* context);
typedef int32_t (*KVX_ExecuteTryFunc)(void* context);
typedef void (*KVX_AddParameterFunc)(void);

#ifdef __cplusplus
}
#endif

#endif
