// The local channel of KxSys: two one-way rings in memory shared by two
// processes of one machine, with a rendezvous through which a client hands
// its channel to a server (normally the local message router). Packets are
// written and read in place in the rings. Within a process one thread may
// write while another reads; write-side calls are serialised by the
// channel's write lock and read-side calls by its read lock. Wait handles are
// descriptors that become readable when the event is signalled.
#pragma once

#include <stdint.h>

#include "kxsys/kx_errors.h"
#include "kxsys/kxsys_export.h"

typedef struct LrpcqChannel LrpcqChannel;
typedef struct LrpcqServer LrpcqServer;
typedef int KxLRPCQWaitHandle;

// Direction flags of KxLRPCQConnect (the client's view).
#define KxLRPCQ_WRITE 1u
#define KxLRPCQ_READ 2u

#define KxERR_LRPCQ_WRITE_ALREADY 0x16000u
#define KxERR_LRPCQ_CLOSED 0x16001u
#define KxERR_LRPCQ_TIMEOUT 0x16002u
#define KxERR_LRPCQ_WRITE_NOT_STARTED 0x16003u
#define KxERR_LRPCQ_NOWRITEABLE 0x16004u
#define KxERR_LRPCQ_NOREADABLE 0x16005u
#define KxERR_LRPCQ_CORRUPTED 0x16006u
#define KxERR_LRPCQ_NO_SERVER 0x16007u
#define KxERR_LRPCQ_VERSION_MISMATCH 0x16008u
#define KxERR_LRPCQ_ALREADY_CONNECTED 0x16009u
#define KxERR_LRPCQ_PEER_NOT_ALIVE 0x1600Au

KX_API KxERR KxLRPCQCreate(LrpcqChannel** out);
KX_API KxERR KxLRPCQConnect(LrpcqChannel* channel, const char* server, uint32_t buffer_size, uint32_t flags,
                            uint32_t timeout_ms);
KX_API KxERR KxLRPCQDisconnect(LrpcqChannel* channel);
KX_API KxERR KxLRPCQFree(LrpcqChannel* channel);
KX_API KxERR KxLRPCQCreateServer(const char* name, LrpcqServer** out);
KX_API KxERR KxLRPCQListen(LrpcqServer* server, LrpcqChannel** out, uint32_t timeout_ms);
KX_API KxERR KxLRPCQGetServerName(LrpcqServer* server, char* buffer, uint32_t size);
KX_API KxERR KxLRPCQFreeServer(LrpcqServer* server);

KX_API KxERR KxLRPCQStartWriting(LrpcqChannel* channel);
KX_API KxERR KxLRPCQAllocate(LrpcqChannel* channel, void** payload, uint32_t size, uint32_t timeout_ms);
KX_API KxERR KxLRPCQFinishWriting(LrpcqChannel* channel);
KX_API KxERR KxLRPCQCancelWriting(LrpcqChannel* channel);
KX_API KxERR KxLRPCQWrite(LrpcqChannel* channel, const void* data, uint32_t size, uint32_t timeout_ms);
KX_API KxERR KxLRPCQSetPeerAliveTimeout(LrpcqChannel* channel, uint32_t timeout_ms);
KX_API KxERR KxLRPCQWriterNeedReadEventSignal(LrpcqChannel* channel, uint32_t flag);
KX_API KxERR KxLRPCQGetWriteWaitHandle(LrpcqChannel* channel, KxLRPCQWaitHandle* handle);
KX_API KxERR KxLRPCQGetClosedWaitHandle(LrpcqChannel* channel, KxLRPCQWaitHandle* handle);

KX_API KxERR KxLRPCQRead(LrpcqChannel* channel, const void** payload, uint32_t* size, uint32_t timeout_ms);
KX_API KxERR KxLRPCQFinishReading(LrpcqChannel* channel);
KX_API KxERR KxLRPCQReadBuffer(LrpcqChannel* channel, void* buffer, uint32_t* length, uint32_t timeout_ms);
KX_API KxERR KxLRPCQGetReadWaitHandle(LrpcqChannel* channel, KxLRPCQWaitHandle* handle);
