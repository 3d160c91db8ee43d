/*
 * network.h - the stand-in's network between processes: stations in other
 * processes and on other machines, over TCP with TLS 1.3 and mutual
 * authentication, configured by section [Network] of "KEZO.INI" (see
 * docs/framework.md). Not in a build without that network.
 */
#ifndef KEZO_NETWORK_H
#define KEZO_NETWORK_H

#include <stdint.h>

#include "kezo/kezo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the network from [Network] of KEZO.INI: the listener, and routes to
 * the stations of its table and to those that connect. 0; KZ_ERR_NOTFOUND
 * when [Network] has no Node; KZ_ERR_PARAM for invalid settings, missing or
 * unsafe credentials, or an address that cannot be listened on
 * (kzh_NetworkError says which); KZ_ERR_EXISTS when started already. */
KEZO_API int32_t kzh_NetworkStart(void);
/* Why the last start failed ("" after a success). */
KEZO_API const char *kzh_NetworkError(void);
/* The port it listens on (Listen with port 0 picks one); 0 when none. */
KEZO_API uint32_t kzh_NetworkListenPort(void);
/* Authenticated connections that stand now. */
KEZO_API uint32_t kzh_NetworkConnections(void);
/* Bytes written to and read from the connections since the start (frames and
 * greetings; with TLS, before encryption). */
KEZO_API void kzh_NetworkBytes(uint64_t *Sent, uint64_t *Received);
/* Closes every connection (calls in flight fail as unreachable), stops the
 * network's thread, and gives the nodes back to the in-process network. */
KEZO_API void kzh_NetworkStop(void);

#ifdef __cplusplus
}
#endif

#endif /* KEZO_NETWORK_H */
