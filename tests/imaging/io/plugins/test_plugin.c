/* A format library for the tests: a 20-byte header (4-byte magic, then width, height, pixel
   format and flags as little-endian int32) followed by the rows as the host passes them.
   Flags: 1 the read yields no rows; 2 the read waits 30 ms inside the library.
   Everything goes through the host callbacks. Built with KVT_FORMATS 3 or 1, and with
   KVT_NO_ADDPARAMETER to lack an export. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "imaging/io/kvx_plugin.h"

#ifndef KVT_FORMATS
/* Implements a small image format behind the KVX plugin interface, keeping the state of each open
   file in a context made by KVX_Initialize and freed by KVX_Finalize. The host installs its
   callbacks first, since the execute functions call them without a check. A read fills the size,
   pixel format and rows for KVX_GetInfo to hand out afterwards; a write takes them from
   KVX_SetInfo beforehand. Two counters shared by all contexts record how many threads were inside
   the execute functions together. */
#define KVT_FORMATS 1
#endif

struct Format {
  const char* magic;
  const char* name;
  const char* extensions;
  int32_t capabilities;
};

#if KVT_FORMATS == 3
/* Only the second entry declares itself thread-safe, and the third can be read but not written. */
static const struct Format kFormats[3] = {
    {"KVT1", "Test Locked", "KVT", KVX_CAN_READ | KVX_CAN_WRITE},
    {"KVS1", "Test Free", "KVS;KVF", KVX_CAN_READ | KVX_CAN_WRITE | KVX_THREAD_SAFE},
    {"KVF1", "Test Tif", "TIF", KVX_CAN_READ},
};
#else
static const struct Format kFormats[1] = {{"KV11", "Test One", "KV1", KVX_CAN_READ | KVX_CAN_WRITE}};
#endif

/* rows is allocated by a read and owned here; writeRows is the host's memory and is never freed
   here. */
struct Context {
  const struct Format* format;
  int32_t width, height, pixelFormat, capabilities, count, wantsExif;
  uint8_t* rows;
  const void* writeRows;
  KVX_ProgressFunc progress;
  KVX_ReadFunc read;
  KVX_WriteFunc write;
  KVX_SetPositionFunc setPosition;
  KVX_GetPositionFunc getPosition;
  KVX_GetSizeFunc getSize;
  KVX_GetParameterFunc getParameter;
  KVX_SetParameterFunc setParameter;
  void* user;
};

static int gInside = 0;
static int gMaxInside = 0;

/* Raises the recorded maximum without a lock. A failed exchange reloads max, so the loop ends once
   this thread has stored its count or another has stored one at least as high. */
static void Enter(void) {
  int now = __atomic_add_fetch(&gInside, 1, __ATOMIC_SEQ_CST);
  int max = __atomic_load_n(&gMaxInside, __ATOMIC_SEQ_CST);
  while (now > max && !__atomic_compare_exchange_n(&gMaxInside, &max, now, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
}
static void Leave(void) { __atomic_sub_fetch(&gInside, 1, __ATOMIC_SEQ_CST); }

/* The most threads that were inside the library at once; not part of the interface. */
int KVT_MaxInside(void) { return __atomic_load_n(&gMaxInside, __ATOMIC_SEQ_CST); }
/* Clears only the maximum; threads inside at that moment remain counted in gInside. */
void KVT_ResetMaxInside(void) { __atomic_store_n(&gMaxInside, 0, __ATOMIC_SEQ_CST); }

/* Rounds up to whole bytes without further padding: 10 pixels at 1 bit give (10 + 7) / 8 = 2. An
   unknown pixel format gives 0, which callers treat as no rows. */
static int64_t RowLen(int32_t width, int32_t pixelFormat) {
  static const int bits[10] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
  if (pixelFormat < 1 || pixelFormat > 9) return 0;
  return ((int64_t)width * bits[pixelFormat] + 7) / 8;
}

static int32_t GetInt32(const uint8_t* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
static void PutInt32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

void* KVX_Initialize(int32_t formatIndex) {
  struct Context* c = calloc(1, sizeof *c);
  /* An index out of range falls back to the first format. */
  if (formatIndex < 0 || formatIndex >= KVT_FORMATS) formatIndex = 0;
  c->format = &kFormats[formatIndex];
  c->capabilities = c->format->capabilities;
  c->count = KVT_FORMATS;
  return c;
}

void KVX_Finalize(void* context) {
  struct Context* c = context;
  free(c->rows);
  free(c);
}

void KVX_SetCallBacks(void* context, KVX_ProgressFunc progress, KVX_ReadFunc read, KVX_WriteFunc write,
                      KVX_SetPositionFunc setPosition, KVX_GetPositionFunc getPosition, KVX_GetSizeFunc getSize,
                      KVX_GetParameterFunc getParameter, KVX_SetParameterFunc setParameter, void* user) {
  struct Context* c = context;
  c->progress = progress;
  c->read = read;
  c->write = write;
  c->setPosition = setPosition;
  c->getPosition = getPosition;
  c->getSize = getSize;
  c->getParameter = getParameter;
  c->setParameter = setParameter;
  c->user = user;
}

/* The pointers lead into the context or to constant text, so those into the context end with
   KVX_Finalize. Rows are NULL until a read has allocated them. */
void* KVX_GetInfo(void* context, int32_t key) {
  struct Context* c = context;
  switch (key) {
    case KVX_KEY_WIDTH: return &c->width;
    case KVX_KEY_HEIGHT: return &c->height;
    case KVX_KEY_PIXELFORMAT: return &c->pixelFormat;
    case KVX_KEY_ROWS: return c->rows;
    case KVX_KEY_CAPABILITIES: return &c->capabilities;
    case KVX_KEY_NAME: return (void*)c->format->name;
    case KVX_KEY_EXTENSIONS: return (void*)c->format->extensions;
    case KVX_KEY_WANTS_EXIF: return &c->wantsExif;
    case KVX_KEY_FORMAT_COUNT: return &c->count;
    default: return NULL;
  }
}

void KVX_SetInfo(void* context, int32_t key, void* value) {
  struct Context* c = context;
  switch (key) {
    case KVX_KEY_WIDTH: c->width = *(int32_t*)value; break;
    case KVX_KEY_HEIGHT: c->height = *(int32_t*)value; break;
    case KVX_KEY_PIXELFORMAT: c->pixelFormat = *(int32_t*)value; break;
    /* Keeps the pointer without copying, so the host's rows must stay valid until KVX_ExecuteWrite
       returns. */
    case KVX_KEY_ROWS: c->writeRows = value; break;
    default: break;
  }
}

/* Hands the FILENAME parameter's length back in TIFF_PAGENAME. */
static void EchoParameters(struct Context* c) {
  /* A name of 12 characters comes back as the text "12", which shows that a long value crossed the
     interface whole. */
  char* value = malloc(KVX_MAX_PARAMETER);
  char length[32];
  c->getParameter("FILENAME", value, c->user);
  snprintf(length, sizeof length, "%zu", strlen(value));
  c->setParameter("TIFF_PAGENAME", length, c->user);
  free(value);
}

void KVX_ExecuteRead(void* context, int32_t preview) {
  struct Context* c = context;
  uint8_t header[20];
  Enter();
  EchoParameters(c);
  /* A short header or foreign magic leaves the size zero and the rows NULL, and reports no
     progress. */
  if (c->read(header, 20, c->user) == 20 && memcmp(header, c->format->magic, 4) == 0) {
    int32_t flags = GetInt32(header + 16);
    c->width = GetInt32(header + 4);
    c->height = GetInt32(header + 8);
    c->pixelFormat = GetInt32(header + 12);
    if (flags & 2) {
      /* Sleeps 30,000,000 ns between Enter and Leave, so overlapping reads have time to show in
         the maximum. */
      struct timespec wait = {0, 30000000};
      nanosleep(&wait, NULL);
    }
    int64_t size = 0;
    /* Extreme header values can exceed 64 bits; -1 then fails the size test below. */
    if (__builtin_mul_overflow(RowLen(c->width, c->pixelFormat), (int64_t)c->height, &size)) size = -1;
    /* Below 1 << 26, or 64 MiB, the size also fits the int32 the callback takes. */
    if (!preview && !(flags & 1) && c->width > 0 && c->height > 0 && size > 0 && size < (1 << 26)) {
      /* Zeroed memory, so rows missing from a truncated file read as zeros. */
      c->rows = calloc(1, (size_t)size);
      c->read(c->rows, (int32_t)size, c->user);
    } else if (!preview && !(flags & 1)) {
      c->rows = calloc(1, 16); /* claims more than it holds: the host must refuse the size */
    }
    c->progress(50, c->user);
  }
  Leave();
}

void KVX_ExecuteWrite(void* context) {
  struct Context* c = context;
  uint8_t header[20];
  Enter();
  memcpy(header, c->format->magic, 4);
  PutInt32(header + 4, c->width);
  PutInt32(header + 8, c->height);
  PutInt32(header + 12, c->pixelFormat);
  /* Flags of 0 make the written file read back normally, with rows and without the wait. */
  PutInt32(header + 16, 0);
  c->write(header, 20, c->user);
  int64_t size = RowLen(c->width, c->pixelFormat) * (int64_t)c->height;
  /* Without rows or with an empty size, the file consists of the header alone. */
  if (c->writeRows && size > 0) c->write(c->writeRows, (int32_t)size, c->user);
  c->progress(100, c->user);
  Leave();
}

int32_t KVX_ExecuteTry(void* context) {
  struct Context* c = context;
  uint8_t magic[4];
  Enter();
  /* Compares only after all four bytes arrived, and does not move the read position back. */
  int32_t found = c->read(magic, 4, c->user) == 4 && memcmp(magic, c->format->magic, 4) == 0;
  Leave();
  return found;
}

#ifndef KVT_NO_ADDPARAMETER
/* Does nothing when called; what counts is whether the library exports the name. */
void KVX_AddParameter(void) {}
#endif
