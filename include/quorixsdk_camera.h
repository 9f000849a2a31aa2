/*
 * quorixsdk: cameras and media files pulled by a port itself.
 *
 * A companion to quorixsdk.h. Instead of demuxing a camera and pushing its records with
 * QUORIX_OpenStream and QUORIX_InputStreamData, a host gives a port a URL (rtsp://, http://, a
 * path of an MP4, MKV or TS file, or anything else FFmpeg's libavformat opens) and the port
 * pulls it on a thread of its own: it connects, demuxes, turns the pictures and the sound into
 * the port's live-stream records and pushes them into the port's stream input. Everything else
 * the port does with a live stream works unchanged: QUORIX_Play and the play modes of
 * QUORIX_SetStreamOpenMode, de-warping, snapshots and captures, QUORIX_StartLocalRecord, sound.
 *
 * A host's calls for a camera:
 *
 *     uint16_t port;
 *     QUORIX_InitSDK();
 *     QUORIX_GetPort(&port);
 *     QUORIX_CAMERA_OPTIONS options;
 *     QUORIX_CameraDefaultOptions(&options);
 *     options.transport = QUORIX_TRANSPORT_TCP;
 *     QUORIX_CameraOpen(port, "rtsp://user:secret@192.0.2.10/stream1", &options, OnState, NULL);
 *     QUORIX_Play(port, window, NULL, 0);
 *     ...
 *     QUORIX_CameraClose(port);
 *     QUORIX_FreePort(port);
 *
 * The records: H.264 and H.265 as Annex B with their parameter sets in front of every key frame,
 * MJPEG as it comes, in decoding order from the first key frame on, key frames marked; stamps in
 * milliseconds of decoding, running forward also across a reconnect (which continues one picture
 * interval after the last) and across a jump of the source's clock; sequence numbers counting
 * every video record; the clock field the wall-clock second. G.711 sound (mono) is passed
 * through, any other sound transcoded to G.711 A-law, 8 kHz mono, in 20 ms records. At the end
 * of an H.264 file with B-frames the pull pushes copies of the last key frame, as many as the
 * decoder holds pictures back, so that every picture comes out of the port's decoder; a local
 * recording holds those copies too. (An H.265 file with B-frames ends without them: its last
 * held-back pictures are not shown.)
 *
 * Codes of LOST and FAILED:
 *   QUORIX_E_NOT_OPEN       a network source cannot be reached (refused, unreachable, unknown
 *                           host) or its connection broke
 *   QUORIX_E_TIMEOUT        nothing came within the time-out, while connecting or reading
 *   QUORIX_E_END_OF_DATA    a network source ended its stream (LOST; a file ends in ENDED)
 *   QUORIX_E_PARAM          the credentials were refused, or the URL names no usable source
 *   QUORIX_E_OPEN_FILE      a local file cannot be opened
 *   QUORIX_E_FILE_FORMAT    the data is no media FFmpeg reads, or it has no video
 *   QUORIX_E_NOT_SUPPORTED  the video is not H.264, H.265 or MJPEG, or its picture is too large
 * A network source is tried again (RECONNECTING) only after NOT_OPEN, TIMEOUT and END_OF_DATA;
 * every other code, and any fault of a file, is FAILED at once. A first connection that fails
 * with reconnect 0 goes from CONNECTING straight to FAILED.
 *
 * Every way the port's stream ends stops the pull first and waits for its thread:
 * QUORIX_CameraClose, QUORIX_CloseStream, QUORIX_FreePort and the process's exit. The
 * QUORIX_ReleaseSDK that releases the library stops it too, but leaves the port's stream open
 * (QUORIX_CloseStream closes it).
 *
 * The checks of quorixsdk.h's general rules apply (library initialised, port number, port in
 * use) and are not repeated below.
 */
#ifndef QUORIXSDK_CAMERA_H
#define QUORIXSDK_CAMERA_H

#include <stdint.h>

#include "quorixsdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States of a pulled source, reported to the state callback and by QUORIX_CameraGetState. */
#define QUORIX_CAMERA_CLOSED 0u       /* nothing pulled on the port */
#define QUORIX_CAMERA_CONNECTING 1u   /* opening the URL (first time) */
#define QUORIX_CAMERA_PLAYING 2u      /* the port took the first picture of this connection */
#define QUORIX_CAMERA_LOST 3u         /* the source went away or stalled; code says why */
#define QUORIX_CAMERA_RECONNECTING 4u /* waiting out the back-off, then opening again */
#define QUORIX_CAMERA_ENDED 5u        /* a file (or a stream that ended cleanly) came to its end */
#define QUORIX_CAMERA_FAILED 6u       /* given up; code says why. The port stays open. */

/* RTSP transport. */
#define QUORIX_TRANSPORT_AUTO 0u /* UDP, falling back to TCP (FFmpeg's own order) */
#define QUORIX_TRANSPORT_TCP 1u
#define QUORIX_TRANSPORT_UDP 2u

/* How the pull paces a file (network sources always come at the camera's pace). Either way the
 * pull keeps the port's queue short, so that the live input never drops a picture of a file. */
#define QUORIX_PACING_STAMPS 0u /* as the stamps say: one second of media per second */
#define QUORIX_PACING_FAST 1u   /* as fast as the port's stream input takes the records */

/* Options of QUORIX_CameraOpen. Fill with QUORIX_CameraDefaultOptions, then change fields. */
typedef struct QUORIX_CAMERA_OPTIONS {
    uint32_t size;         /* sizeof(QUORIX_CAMERA_OPTIONS); set by QUORIX_CameraDefaultOptions */
    uint32_t transport;    /* QUORIX_TRANSPORT_*; default AUTO */
    uint32_t timeoutMs;    /* connect and read time-out; default 5000; 0 = the default; at most
                              600000 */
    uint32_t reconnect;    /* 1: retry after a loss (default); 0: FAILED at the first loss */
    uint32_t retryMinMs;   /* first back-off; default 500; doubles up to retryMaxMs; at least 10 */
    uint32_t retryMaxMs;   /* longest back-off; default 8000; retryMinMs to 3600000 */
    uint32_t maxRetries;   /* retries in a row before FAILED; 0 (default): without end */
    uint32_t pacing;       /* QUORIX_PACING_*; files only; default STAMPS */
    const char* user;      /* null: the one in the URL, if any; else it replaces the URL's */
    const char* password;  /* with user; null: none. Both are percent-encoded into the URL */
    int32_t model;         /* render model of the port (QUORIX_MODEL_*); default NORMAL */
    const void* modelData; /* renderer parameter block, copied; may be null */
    uint32_t modelLen;     /* its length in bytes; 0 when modelData is null */
} QUORIX_CAMERA_OPTIONS;

/* The state callback: the new state and, for LOST and FAILED, the reason as a result code
 * (QUORIX_OK otherwise). Runs on the port's pull thread, which is named "quorix-pull". It may
 * call any function of the library except QUORIX_CameraClose, QUORIX_CloseStream and
 * QUORIX_FreePort of its own port. */
typedef void (*QUORIX_CameraStateCallback)(uint16_t port, uint32_t state, uint32_t code,
                                           void* user);

/* Fills options with the defaults given above. Does nothing for a null pointer. */
QUORIX_API void QUORIX_CameraDefaultOptions(QUORIX_CAMERA_OPTIONS* options);

/* Opens the port's live stream (as QUORIX_OpenStream does, with the options' model and
 * parameter block) and starts pulling url into it on a new thread; returns at once, before
 * the first connection is made: its outcome arrives as states. options may be null (the
 * defaults). QUORIX_E_PARAM for a null or empty url, a url that is not valid (control
 * characters; a scheme no FFmpeg protocol or RTSP serves; a network URL without a host or with
 * a port that is not 1 to 65535), options whose size is not one of this header's or with a
 * value out of range; QUORIX_E_PORT_BUSY when a file or stream is open on the port; the codes
 * of QUORIX_OpenStream for the model; QUORIX_E_THREAD_CREATE. A refused call opens nothing and
 * reports no state. */
QUORIX_API uint32_t QUORIX_CameraOpen(uint16_t port, const char* url,
                                      const QUORIX_CAMERA_OPTIONS* options,
                                      QUORIX_CameraStateCallback cb, void* user);

/* Stops the pull (also during a connect or a back-off; returns within one second) and closes
 * the port's stream, after ENDED and FAILED too. The state callback is not called again once
 * this returns. QUORIX_E_STATE when the port pulls nothing, and when called from the pull's own
 * thread (its state callback), which cannot wait for itself. */
QUORIX_API uint32_t QUORIX_CameraClose(uint16_t port);

/* The current state and its code (either pointer may be null): QUORIX_CAMERA_CLOSED and
 * QUORIX_OK when the port pulls nothing. */
QUORIX_API uint32_t QUORIX_CameraGetState(uint16_t port, uint32_t* state, uint32_t* code);

#ifdef __cplusplus
}
#endif

#endif /* QUORIXSDK_CAMERA_H */
