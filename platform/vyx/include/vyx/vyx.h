#pragma once

/*
 * libvyx: drop-monitoring library, C interface.
 *
 * Records are laid out byte for byte as the library exchanges them: native byte order,
 * 8-byte pointers, texts NUL-terminated. Bytes named reserved_* carry nothing; callers
 * zero-fill every record before setting its fields.
 */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#define VYX_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VYX_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VYX_LAYOUT_ASSERT(sizeof(void*) == 8, "libvyx records assume 8-byte pointers");
VYX_LAYOUT_ASSERT(sizeof(struct timespec) == 16, "libvyx records assume a 16-byte timespec");

/*
 * Status of every call. 0 is success; the other values are failures, each with one meaning:
 *
 *  1 VYX_STATUS_ERROR_E                 internal failure (out of memory, unexpected condition)
 *  2 VYX_STATUS_NULL_PARAM_E            a required pointer argument is null
 *  3 VYX_STATUS_INVALID_PARAM_E         an argument is out of range (group, channel type,
 *                                       a callbacks record naming another group)
 *  4 VYX_STATUS_NOT_INITIALIZED_E       vyx_init has not succeeded (or vyx_deinit ran since)
 *  5 VYX_STATUS_ALREADY_INITIALIZED_E   vyx_init called twice, or a group initialised twice
 *  6 VYX_STATUS_CHANNEL_NOT_FOUND_E     no user channel with this id
 *  7 VYX_STATUS_GROUP_NOT_INITIALIZED_E the drop-reason group has not been initialised
 *  8 VYX_STATUS_GROUP_NOT_BOUND_E       the drop-reason group is not bound to a channel
 *  9 VYX_STATUS_IN_USE_E                still in use: a group already bound, a bound group
 *                                       de-initialised, a channel destroyed with groups bound,
 *                                       the library de-initialised with channels left; a pull,
 *                                       destroy, unbind or deinit from inside a callback
 * 10 VYX_STATUS_NO_RESOURCES_E          no channel can be created (all channel ids in use)
 * 11 VYX_STATUS_NOT_PULL_MODE_E         the channel was not set to pulling mode
 * 12 VYX_STATUS_IO_ERROR_E              reading or writing a stream or file failed
 *
 * Each enumeration ends in a *_MAX_E entry that keeps it 32-bit with every value up to
 * 0x7FFFFFFF valid (a status injected by a test, a severity outside 1-3 in a record).
 */
typedef enum vyx_status {
    VYX_STATUS_SUCCESS_E = 0,
    VYX_STATUS_ERROR_E = 1,
    VYX_STATUS_NULL_PARAM_E = 2,
    VYX_STATUS_INVALID_PARAM_E = 3,
    VYX_STATUS_NOT_INITIALIZED_E = 4,
    VYX_STATUS_ALREADY_INITIALIZED_E = 5,
    VYX_STATUS_CHANNEL_NOT_FOUND_E = 6,
    VYX_STATUS_GROUP_NOT_INITIALIZED_E = 7,
    VYX_STATUS_GROUP_NOT_BOUND_E = 8,
    VYX_STATUS_IN_USE_E = 9,
    VYX_STATUS_NO_RESOURCES_E = 10,
    VYX_STATUS_NOT_PULL_MODE_E = 11,
    VYX_STATUS_IO_ERROR_E = 12,
    VYX_STATUS_MAX_E = 0x7FFFFFFF,
} vyx_status;

typedef enum vyx_drop_reason_group {
    VYX_DROP_REASON_GROUP_BUFFER_E = 0,
    VYX_DROP_REASON_GROUP_ACL_E = 1,
    VYX_DROP_REASON_GROUP_L1_E = 2,
    VYX_DROP_REASON_GROUP_L2_E = 3,
    /* router drops */
    VYX_DROP_REASON_GROUP_L3_E = 4,
    VYX_DROP_REASON_GROUP_TUNNEL_E = 5,
    VYX_DROP_REASON_GROUP_MAX_E = 0x7FFFFFFF,
} vyx_drop_reason_group;

#define VYX_DROP_REASON_GROUP_COUNT 6

typedef enum vyx_severity {
    VYX_SEVERITY_NOTICE_E = 1,
    VYX_SEVERITY_WARN_E = 2,
    VYX_SEVERITY_ERROR_E = 3,
    VYX_SEVERITY_MAX_E = 0x7FFFFFFF,
} vyx_severity;

typedef enum vyx_user_channel_type {
    VYX_USER_CHANNEL_TAILDROP_E = 0,
    VYX_USER_CHANNEL_CYCLIC_E = 1,
    VYX_USER_CHANNEL_AGGREGATE_E = 2,
    VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E = 3,
    VYX_USER_CHANNEL_MAX_E = 0x7FFFFFFF,
} vyx_user_channel_type;

typedef uint32_t vyx_user_channel_id;

VYX_LAYOUT_ASSERT(sizeof(vyx_status) == 4, "vyx_status is 32-bit");
VYX_LAYOUT_ASSERT(sizeof(vyx_drop_reason_group) == 4, "vyx_drop_reason_group is 32-bit");
VYX_LAYOUT_ASSERT(sizeof(vyx_severity) == 4, "vyx_severity is 32-bit");
VYX_LAYOUT_ASSERT(sizeof(vyx_user_channel_type) == 4, "vyx_user_channel_type is 32-bit");

/* ---- Records passed into the library ---- */

/* vyx_init parameters (64 bytes). */
typedef struct vyx_init_params {
    uint8_t enable_flag;            /* 0 */
    uint8_t reserved_1[15];         /* 1-15 */
    uint8_t pci_bandwidth;          /* 16: share of the PCI bandwidth, percent */
    uint8_t reserved_17[15];        /* 17-31 */
    const char* xml_config_path;    /* 32: library XML configuration file, or null */
    uint8_t reserved_40[8];         /* 40-47 */
    uint32_t option_word_48;        /* 48 */
    uint32_t option_word_52;        /* 52 */
    uint8_t reserved_56[8];         /* 56-63 */
} vyx_init_params;

VYX_LAYOUT_ASSERT(sizeof(vyx_init_params) == 64, "vyx_init_params size");
VYX_LAYOUT_ASSERT(offsetof(vyx_init_params, enable_flag) == 0, "vyx_init_params.enable_flag");
VYX_LAYOUT_ASSERT(offsetof(vyx_init_params, pci_bandwidth) == 16, "vyx_init_params.pci_bandwidth");
VYX_LAYOUT_ASSERT(offsetof(vyx_init_params, xml_config_path) == 32, "vyx_init_params.xml_config_path");
VYX_LAYOUT_ASSERT(offsetof(vyx_init_params, option_word_48) == 48, "vyx_init_params.option_word_48");
VYX_LAYOUT_ASSERT(offsetof(vyx_init_params, option_word_52) == 52, "vyx_init_params.option_word_52");

/* Mode of a user channel (24 bytes): pull_mode and pull_enable both 1 is pulling mode. */
typedef struct vyx_channel_mode_record {
    uint32_t push_mode;             /* 0 */
    uint32_t pull_mode;             /* 4 */
    uint32_t push_interval;         /* 8 */
    uint32_t pull_enable;           /* 12 */
    uint8_t reserved_16[8];         /* 16-23 */
} vyx_channel_mode_record;

VYX_LAYOUT_ASSERT(sizeof(vyx_channel_mode_record) == 24, "vyx_channel_mode_record size");
VYX_LAYOUT_ASSERT(offsetof(vyx_channel_mode_record, push_mode) == 0, "vyx_channel_mode_record.push_mode");
VYX_LAYOUT_ASSERT(offsetof(vyx_channel_mode_record, pull_mode) == 4, "vyx_channel_mode_record.pull_mode");
VYX_LAYOUT_ASSERT(offsetof(vyx_channel_mode_record, push_interval) == 8, "vyx_channel_mode_record.push_interval");
VYX_LAYOUT_ASSERT(offsetof(vyx_channel_mode_record, pull_enable) == 12, "vyx_channel_mode_record.pull_enable");
VYX_LAYOUT_ASSERT(offsetof(vyx_channel_mode_record, reserved_16) == 16, "vyx_channel_mode_record.reserved_16");

/* Attributes of a drop-reason group (24 bytes, all reserved). */
typedef struct vyx_group_attr_record {
    uint8_t reserved_0[24];         /* 0-23 */
} vyx_group_attr_record;

VYX_LAYOUT_ASSERT(sizeof(vyx_group_attr_record) == 24, "vyx_group_attr_record size");

/* Attributes of one aggregate delivery (handed to the aggregate callback). */
typedef struct vyx_drop_aggregate_attr {
    uint32_t record_count;          /* 0: aggregate records in this call */
    uint32_t reserved_4;            /* 4 */
    struct timespec window_start;   /* 8: previous pull of the channel (0 before the first) */
    struct timespec window_end;     /* 24: this pull */
} vyx_drop_aggregate_attr;

VYX_LAYOUT_ASSERT(sizeof(vyx_drop_aggregate_attr) == 40, "vyx_drop_aggregate_attr size");
VYX_LAYOUT_ASSERT(offsetof(vyx_drop_aggregate_attr, window_start) == 8, "vyx_drop_aggregate_attr.window_start");
VYX_LAYOUT_ASSERT(offsetof(vyx_drop_aggregate_attr, window_end) == 24, "vyx_drop_aggregate_attr.window_end");

/*
 * Callbacks of a drop-reason group, called only inside vyx_user_channel_pull, on the
 * caller's thread. Records lie back to back (step = record size) and stay valid, with
 * every text they point to, until the callback returns. Both return 0.
 *
 * raw:       records = first raw record of the group's type, count = their number.
 * aggregate: keys = first aggregate key, data = first aggregate data record (key i goes
 *            with data i), count = their number, attr = the delivery's attributes.
 */
typedef vyx_status (*vyx_drop_raw_cb)(const void* records, const uint32_t* count);
typedef vyx_status (*vyx_drop_aggregate_cb)(const void* keys, const void* data, const uint32_t* count,
                                            const vyx_drop_aggregate_attr* attr);

/* Callbacks of a drop-reason group (24 bytes). */
typedef struct vyx_group_callbacks_record {
    vyx_drop_reason_group group;    /* 0: must be the group being initialised */
    uint32_t reserved_4;            /* 4 */
    vyx_drop_raw_cb raw_cb;         /* 8: may be null: the group's raw records are then discarded */
    vyx_drop_aggregate_cb aggregate_cb; /* 16: may be null: its aggregate records are discarded */
} vyx_group_callbacks_record;

VYX_LAYOUT_ASSERT(sizeof(vyx_group_callbacks_record) == 24, "vyx_group_callbacks_record size");
VYX_LAYOUT_ASSERT(offsetof(vyx_group_callbacks_record, group) == 0, "vyx_group_callbacks_record.group");
VYX_LAYOUT_ASSERT(offsetof(vyx_group_callbacks_record, reserved_4) == 4, "vyx_group_callbacks_record.reserved_4");
VYX_LAYOUT_ASSERT(offsetof(vyx_group_callbacks_record, raw_cb) == 8, "vyx_group_callbacks_record.raw_cb");
VYX_LAYOUT_ASSERT(offsetof(vyx_group_callbacks_record, aggregate_cb) == 16, "vyx_group_callbacks_record.aggregate_cb");

/* ---- Records handed to the callbacks ---- */

/* Drop reason (40 bytes). Texts may be null. */
typedef struct vyx_reason_record {
    uint32_t id;                    /* 0 */
    uint32_t reserved_4;            /* 4 */
    const char* description;        /* 8 */
    vyx_severity severity;          /* 16 */
    uint32_t reserved_20;           /* 20 */
    const char* recommendedAction;  /* 24 */
    uint8_t reserved_32[8];         /* 32-39 */
} vyx_reason_record;

VYX_LAYOUT_ASSERT(sizeof(vyx_reason_record) == 40, "vyx_reason_record size");
VYX_LAYOUT_ASSERT(offsetof(vyx_reason_record, id) == 0, "vyx_reason_record.id");
VYX_LAYOUT_ASSERT(offsetof(vyx_reason_record, description) == 8, "vyx_reason_record.description");
VYX_LAYOUT_ASSERT(offsetof(vyx_reason_record, severity) == 16, "vyx_reason_record.severity");
VYX_LAYOUT_ASSERT(offsetof(vyx_reason_record, recommendedAction) == 24, "vyx_reason_record.recommendedAction");

/* IP flow of an aggregate key (32 bytes). Address texts may be null. */
typedef struct vyx_ip_tuple {
    const char* src_ip;             /* 0 */
    const char* dst_ip;             /* 8 */
    uint8_t ip_proto;               /* 16 */
    uint8_t reserved_17[3];         /* 17-19 */
    uint32_t src_port;              /* 20 */
    uint32_t dst_port;              /* 24 */
    uint32_t reserved_28;           /* 28 */
} vyx_ip_tuple;

VYX_LAYOUT_ASSERT(sizeof(vyx_ip_tuple) == 32, "vyx_ip_tuple size");
VYX_LAYOUT_ASSERT(offsetof(vyx_ip_tuple, src_ip) == 0, "vyx_ip_tuple.src_ip");
VYX_LAYOUT_ASSERT(offsetof(vyx_ip_tuple, dst_ip) == 8, "vyx_ip_tuple.dst_ip");
VYX_LAYOUT_ASSERT(offsetof(vyx_ip_tuple, ip_proto) == 16, "vyx_ip_tuple.ip_proto");
VYX_LAYOUT_ASSERT(offsetof(vyx_ip_tuple, src_port) == 20, "vyx_ip_tuple.src_port");
VYX_LAYOUT_ASSERT(offsetof(vyx_ip_tuple, dst_port) == 24, "vyx_ip_tuple.dst_port");

/* Raw L1 drop (64 bytes): no packet. */
typedef struct vyx_L1_drop_raw_info {
    uint32_t ingress_port;          /* 0 */
    uint32_t reserved_4;            /* 4 */
    struct timespec timestamp;      /* 8 */
    vyx_reason_record reason;       /* 24 */
} vyx_L1_drop_raw_info;

VYX_LAYOUT_ASSERT(sizeof(vyx_L1_drop_raw_info) == 64, "vyx_L1_drop_raw_info size");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_raw_info, ingress_port) == 0, "vyx_L1_drop_raw_info.ingress_port");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_raw_info, timestamp) == 8, "vyx_L1_drop_raw_info.timestamp");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_raw_info, reason) == 24, "vyx_L1_drop_raw_info.reason");

/* Raw L2, router (L3) and tunnel drops share one layout (80 bytes each). */
typedef struct vyx_L2_drop_raw_info {
    const uint8_t* packet;          /* 0: the dropped packet; not read when packet_size is 0 */
    uint32_t packet_size;           /* 8 */
    uint32_t ingress_port;          /* 12 */
    vyx_reason_record reason;       /* 16 */
    struct timespec timestamp;      /* 56 */
    uint8_t reserved_72[8];         /* 72-79 */
} vyx_L2_drop_raw_info;

typedef struct vyx_router_drop_raw_info {
    const uint8_t* packet;          /* 0 */
    uint32_t packet_size;           /* 8 */
    uint32_t ingress_port;          /* 12 */
    vyx_reason_record reason;       /* 16 */
    struct timespec timestamp;      /* 56 */
    uint8_t reserved_72[8];         /* 72-79 */
} vyx_router_drop_raw_info;

typedef struct vyx_tunnel_drop_raw_info {
    const uint8_t* packet;          /* 0 */
    uint32_t packet_size;           /* 8 */
    uint32_t ingress_port;          /* 12 */
    vyx_reason_record reason;       /* 16 */
    struct timespec timestamp;      /* 56 */
    uint8_t reserved_72[8];         /* 72-79 */
} vyx_tunnel_drop_raw_info;

#define VYX_PACKET_RAW_LAYOUT_ASSERTS(type)                                                  \
    VYX_LAYOUT_ASSERT(sizeof(type) == 80, #type " size");                                    \
    VYX_LAYOUT_ASSERT(offsetof(type, packet) == 0, #type ".packet");                         \
    VYX_LAYOUT_ASSERT(offsetof(type, packet_size) == 8, #type ".packet_size");               \
    VYX_LAYOUT_ASSERT(offsetof(type, ingress_port) == 12, #type ".ingress_port");            \
    VYX_LAYOUT_ASSERT(offsetof(type, reason) == 16, #type ".reason");                        \
    VYX_LAYOUT_ASSERT(offsetof(type, timestamp) == 56, #type ".timestamp")
VYX_PACKET_RAW_LAYOUT_ASSERTS(vyx_L2_drop_raw_info);
VYX_PACKET_RAW_LAYOUT_ASSERTS(vyx_router_drop_raw_info);
VYX_PACKET_RAW_LAYOUT_ASSERTS(vyx_tunnel_drop_raw_info);
#undef VYX_PACKET_RAW_LAYOUT_ASSERTS

/* Raw ACL drop (112 bytes). ACL texts may be null. */
typedef struct vyx_acl_drop_raw_info {
    const uint8_t* packet;          /* 0 */
    uint32_t packet_size;           /* 8 */
    uint32_t ingress_port;          /* 12 */
    uint8_t reserved_16[8];         /* 16-23 */
    uint64_t acl_value;             /* 24 */
    const char* acl_table;          /* 32 */
    const char* acl_rule;           /* 40 */
    struct timespec timestamp;      /* 48 */
    uint8_t reserved_64[8];         /* 64-71 */
    vyx_reason_record reason;       /* 72 */
} vyx_acl_drop_raw_info;

VYX_LAYOUT_ASSERT(sizeof(vyx_acl_drop_raw_info) == 112, "vyx_acl_drop_raw_info size");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, packet) == 0, "vyx_acl_drop_raw_info.packet");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, packet_size) == 8, "vyx_acl_drop_raw_info.packet_size");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, ingress_port) == 12, "vyx_acl_drop_raw_info.ingress_port");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, acl_value) == 24, "vyx_acl_drop_raw_info.acl_value");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, acl_table) == 32, "vyx_acl_drop_raw_info.acl_table");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, acl_rule) == 40, "vyx_acl_drop_raw_info.acl_rule");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, timestamp) == 48, "vyx_acl_drop_raw_info.timestamp");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_raw_info, reason) == 72, "vyx_acl_drop_raw_info.reason");

/* Raw buffer drop (104 bytes). */
typedef struct vyx_buffer_drop_raw_info {
    const uint8_t* packet;          /* 0 */
    uint32_t packet_size;           /* 8 */
    uint32_t ingress_port;          /* 12 */
    uint32_t egress_port;           /* 16 */
    uint8_t tc;                     /* 20: traffic class */
    uint8_t reserved_21[3];         /* 21-23 */
    vyx_reason_record reason;       /* 24 */
    struct timespec timestamp;      /* 64 */
    uint8_t reserved_80[8];         /* 80-87 */
    uint8_t tc_valid;               /* 88: nonzero when the buffer details are present */
    uint8_t reserved_89[7];         /* 89-95 */
    uint16_t occupancy;             /* 96: buffer occupancy at the drop */
    uint8_t reserved_98[2];         /* 98-99 */
    uint32_t latency;               /* 100: latency at the drop */
} vyx_buffer_drop_raw_info;

VYX_LAYOUT_ASSERT(sizeof(vyx_buffer_drop_raw_info) == 104, "vyx_buffer_drop_raw_info size");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, packet) == 0, "vyx_buffer_drop_raw_info.packet");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, packet_size) == 8, "vyx_buffer_drop_raw_info.packet_size");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, ingress_port) == 12, "vyx_buffer_drop_raw_info.ingress_port");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, egress_port) == 16, "vyx_buffer_drop_raw_info.egress_port");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, tc) == 20, "vyx_buffer_drop_raw_info.tc");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, reason) == 24, "vyx_buffer_drop_raw_info.reason");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, timestamp) == 64, "vyx_buffer_drop_raw_info.timestamp");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, tc_valid) == 88, "vyx_buffer_drop_raw_info.tc_valid");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, occupancy) == 96, "vyx_buffer_drop_raw_info.occupancy");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_raw_info, latency) == 100, "vyx_buffer_drop_raw_info.latency");

/* Aggregate L1 key (4 bytes). */
typedef struct vyx_L1_drop_aggregate_key {
    uint32_t port;                  /* 0 */
} vyx_L1_drop_aggregate_key;

VYX_LAYOUT_ASSERT(sizeof(vyx_L1_drop_aggregate_key) == 4, "vyx_L1_drop_aggregate_key size");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_key, port) == 0, "vyx_L1_drop_aggregate_key.port");

/* Aggregate keys of the L2, router (L3), tunnel and buffer groups share one layout (104 bytes). */
typedef struct vyx_L2_drop_aggregate_key {
    vyx_ip_tuple ip;                /* 0 */
    uint8_t no_ip;                  /* 32: nonzero when the packet carried no IP header */
    uint8_t reserved_33[3];         /* 33-35 */
    uint32_t port;                  /* 36 */
    uint8_t reserved_40[8];         /* 40-47 */
    uint16_t vlan;                  /* 48 */
    uint16_t ethertype;             /* 50 */
    uint8_t dmac[6];                /* 52 */
    uint8_t smac[6];                /* 58 */
    vyx_reason_record reason;       /* 64 */
} vyx_L2_drop_aggregate_key;

typedef struct vyx_router_drop_aggregate_key {
    vyx_ip_tuple ip;                /* 0 */
    uint8_t no_ip;                  /* 32 */
    uint8_t reserved_33[3];         /* 33-35 */
    uint32_t port;                  /* 36 */
    uint8_t reserved_40[8];         /* 40-47 */
    uint16_t vlan;                  /* 48 */
    uint16_t ethertype;             /* 50 */
    uint8_t dmac[6];                /* 52 */
    uint8_t smac[6];                /* 58 */
    vyx_reason_record reason;       /* 64 */
} vyx_router_drop_aggregate_key;

typedef struct vyx_tunnel_drop_aggregate_key {
    vyx_ip_tuple ip;                /* 0 */
    uint8_t no_ip;                  /* 32 */
    uint8_t reserved_33[3];         /* 33-35 */
    uint32_t port;                  /* 36 */
    uint8_t reserved_40[8];         /* 40-47 */
    uint16_t vlan;                  /* 48 */
    uint16_t ethertype;             /* 50 */
    uint8_t dmac[6];                /* 52 */
    uint8_t smac[6];                /* 58 */
    vyx_reason_record reason;       /* 64 */
} vyx_tunnel_drop_aggregate_key;

typedef struct vyx_buffer_drop_aggregate_key {
    vyx_ip_tuple ip;                /* 0 */
    uint8_t no_ip;                  /* 32 */
    uint8_t reserved_33[3];         /* 33-35 */
    uint32_t port;                  /* 36 */
    uint8_t reserved_40[8];         /* 40-47 */
    uint16_t vlan;                  /* 48 */
    uint16_t ethertype;             /* 50 */
    uint8_t dmac[6];                /* 52 */
    uint8_t smac[6];                /* 58 */
    vyx_reason_record reason;       /* 64 */
} vyx_buffer_drop_aggregate_key;

#define VYX_FLOW_KEY_LAYOUT_ASSERTS(type)                                                    \
    VYX_LAYOUT_ASSERT(sizeof(type) == 104, #type " size");                                   \
    VYX_LAYOUT_ASSERT(offsetof(type, ip) == 0, #type ".ip");                                 \
    VYX_LAYOUT_ASSERT(offsetof(type, no_ip) == 32, #type ".no_ip");                          \
    VYX_LAYOUT_ASSERT(offsetof(type, port) == 36, #type ".port");                            \
    VYX_LAYOUT_ASSERT(offsetof(type, vlan) == 48, #type ".vlan");                            \
    VYX_LAYOUT_ASSERT(offsetof(type, ethertype) == 50, #type ".ethertype");                  \
    VYX_LAYOUT_ASSERT(offsetof(type, dmac) == 52, #type ".dmac");                            \
    VYX_LAYOUT_ASSERT(offsetof(type, smac) == 58, #type ".smac");                            \
    VYX_LAYOUT_ASSERT(offsetof(type, reason) == 64, #type ".reason")
VYX_FLOW_KEY_LAYOUT_ASSERTS(vyx_L2_drop_aggregate_key);
VYX_FLOW_KEY_LAYOUT_ASSERTS(vyx_router_drop_aggregate_key);
VYX_FLOW_KEY_LAYOUT_ASSERTS(vyx_tunnel_drop_aggregate_key);
VYX_FLOW_KEY_LAYOUT_ASSERTS(vyx_buffer_drop_aggregate_key);
#undef VYX_FLOW_KEY_LAYOUT_ASSERTS

/* Aggregate ACL key (128 bytes). ACL texts may be null. */
typedef struct vyx_acl_drop_aggregate_key {
    vyx_ip_tuple ip;                /* 0 */
    uint8_t no_ip;                  /* 32 */
    uint8_t reserved_33[3];         /* 33-35 */
    uint32_t port;                  /* 36 */
    uint8_t reserved_40[8];         /* 40-47 */
    uint16_t vlan;                  /* 48 */
    uint16_t ethertype;             /* 50 */
    uint8_t dmac[6];                /* 52 */
    uint8_t smac[6];                /* 58 */
    uint64_t acl_value;             /* 64 */
    const char* acl_table;          /* 72 */
    const char* acl_rule;           /* 80 */
    vyx_reason_record reason;       /* 88 */
} vyx_acl_drop_aggregate_key;

VYX_LAYOUT_ASSERT(sizeof(vyx_acl_drop_aggregate_key) == 128, "vyx_acl_drop_aggregate_key size");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, ip) == 0, "vyx_acl_drop_aggregate_key.ip");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, no_ip) == 32, "vyx_acl_drop_aggregate_key.no_ip");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, port) == 36, "vyx_acl_drop_aggregate_key.port");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, vlan) == 48, "vyx_acl_drop_aggregate_key.vlan");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, ethertype) == 50, "vyx_acl_drop_aggregate_key.ethertype");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, dmac) == 52, "vyx_acl_drop_aggregate_key.dmac");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, smac) == 58, "vyx_acl_drop_aggregate_key.smac");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, acl_value) == 64, "vyx_acl_drop_aggregate_key.acl_value");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, acl_table) == 72, "vyx_acl_drop_aggregate_key.acl_table");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, acl_rule) == 80, "vyx_acl_drop_aggregate_key.acl_rule");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_key, reason) == 88, "vyx_acl_drop_aggregate_key.reason");

/* Aggregate L1 data (200 bytes). Texts may be null. */
typedef struct vyx_L1_drop_aggregate_data {
    uint8_t port_up;                /* 0: nonzero when the port is up */
    uint8_t reserved_1[7];          /* 1-7 */
    const char* down_reason;        /* 8 */
    const char* down_description;   /* 16 */
    uint64_t state_changes;         /* 24 */
    uint64_t symbol_errors;         /* 32 */
    uint64_t fcs_errors;            /* 40 */
    uint8_t reserved_48[152];       /* 48-199 */
} vyx_L1_drop_aggregate_data;

VYX_LAYOUT_ASSERT(sizeof(vyx_L1_drop_aggregate_data) == 200, "vyx_L1_drop_aggregate_data size");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_data, port_up) == 0, "vyx_L1_drop_aggregate_data.port_up");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_data, down_reason) == 8, "vyx_L1_drop_aggregate_data.down_reason");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_data, down_description) == 16, "vyx_L1_drop_aggregate_data.down_description");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_data, state_changes) == 24, "vyx_L1_drop_aggregate_data.state_changes");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_data, symbol_errors) == 32, "vyx_L1_drop_aggregate_data.symbol_errors");
VYX_LAYOUT_ASSERT(offsetof(vyx_L1_drop_aggregate_data, fcs_errors) == 40, "vyx_L1_drop_aggregate_data.fcs_errors");

/* Aggregate data of the L2, router (L3) and tunnel groups share one layout (40 bytes each). */
typedef struct vyx_L2_drop_aggregate_data {
    uint8_t reserved_0[32];         /* 0-31 */
    uint64_t count;                 /* 32: drops of this flow and reason */
} vyx_L2_drop_aggregate_data;

typedef struct vyx_router_drop_aggregate_data {
    uint8_t reserved_0[32];         /* 0-31 */
    uint64_t count;                 /* 32 */
} vyx_router_drop_aggregate_data;

typedef struct vyx_tunnel_drop_aggregate_data {
    uint8_t reserved_0[32];         /* 0-31 */
    uint64_t count;                 /* 32 */
} vyx_tunnel_drop_aggregate_data;

VYX_LAYOUT_ASSERT(sizeof(vyx_L2_drop_aggregate_data) == 40, "vyx_L2_drop_aggregate_data size");
VYX_LAYOUT_ASSERT(offsetof(vyx_L2_drop_aggregate_data, count) == 32, "vyx_L2_drop_aggregate_data.count");
VYX_LAYOUT_ASSERT(sizeof(vyx_router_drop_aggregate_data) == 40, "vyx_router_drop_aggregate_data size");
VYX_LAYOUT_ASSERT(offsetof(vyx_router_drop_aggregate_data, count) == 32, "vyx_router_drop_aggregate_data.count");
VYX_LAYOUT_ASSERT(sizeof(vyx_tunnel_drop_aggregate_data) == 40, "vyx_tunnel_drop_aggregate_data size");
VYX_LAYOUT_ASSERT(offsetof(vyx_tunnel_drop_aggregate_data, count) == 32, "vyx_tunnel_drop_aggregate_data.count");

/* Aggregate ACL data (48 bytes). */
typedef struct vyx_acl_drop_aggregate_data {
    uint8_t reserved_0[32];         /* 0-31 */
    uint64_t count;                 /* 32 */
    uint8_t reserved_40[8];         /* 40-47 */
} vyx_acl_drop_aggregate_data;

VYX_LAYOUT_ASSERT(sizeof(vyx_acl_drop_aggregate_data) == 48, "vyx_acl_drop_aggregate_data size");
VYX_LAYOUT_ASSERT(offsetof(vyx_acl_drop_aggregate_data, count) == 32, "vyx_acl_drop_aggregate_data.count");

/* Aggregate buffer data (64 bytes). */
typedef struct vyx_buffer_drop_aggregate_data {
    uint8_t reserved_0[32];         /* 0-31 */
    uint64_t count;                 /* 32 */
    uint8_t tc_valid;               /* 40: nonzero when the buffer details are present */
    uint8_t reserved_41[7];         /* 41-47 */
    uint8_t tc;                     /* 48: traffic class */
    uint8_t reserved_49[7];         /* 49-55 */
    uint16_t tc_watermark;          /* 56 */
    uint8_t reserved_58[2];         /* 58-59 */
    uint32_t latency_watermark;     /* 60 */
} vyx_buffer_drop_aggregate_data;

VYX_LAYOUT_ASSERT(sizeof(vyx_buffer_drop_aggregate_data) == 64, "vyx_buffer_drop_aggregate_data size");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_aggregate_data, count) == 32, "vyx_buffer_drop_aggregate_data.count");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_aggregate_data, tc_valid) == 40, "vyx_buffer_drop_aggregate_data.tc_valid");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_aggregate_data, tc) == 48, "vyx_buffer_drop_aggregate_data.tc");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_aggregate_data, tc_watermark) == 56, "vyx_buffer_drop_aggregate_data.tc_watermark");
VYX_LAYOUT_ASSERT(offsetof(vyx_buffer_drop_aggregate_data, latency_watermark) == 60, "vyx_buffer_drop_aggregate_data.latency_watermark");

/* ---- Functions (every one returns a vyx_status, 0 on success) ---- */

/* Library set-up, once before every other call; vyx_deinit last (fails while channels exist). */
vyx_status vyx_init(const vyx_init_params* params);
vyx_status vyx_deinit(void);

/* Writes a readable state dump into the stream before returning (flushed per section). */
vyx_status vyx_dbg_generate_dump(FILE* stream);

/* User channels; ids are assigned from 1 upward. */
vyx_status vyx_user_channel_create(vyx_user_channel_type type, vyx_user_channel_id* channel_id);
vyx_status vyx_user_channel_set(vyx_user_channel_id channel_id, const vyx_channel_mode_record* mode);
/* Runs the callbacks of the channel's bound, enabled groups on the calling thread before returning. */
vyx_status vyx_user_channel_pull(vyx_user_channel_id channel_id);
/* Fails while groups are bound to the channel. */
vyx_status vyx_user_channel_destroy(vyx_user_channel_id channel_id);

/* Drop-reason groups: init, bind to one channel, enable; disable, unbind, deinit. */
vyx_status vyx_drop_reason_group_init(vyx_drop_reason_group group, const vyx_group_attr_record* attr,
                                      const vyx_group_callbacks_record* callbacks);
vyx_status vyx_drop_reason_group_bind(vyx_drop_reason_group group, vyx_user_channel_id channel_id);
/* params: reserved, pass null. */
vyx_status vyx_drop_reason_group_enable(vyx_drop_reason_group group, const void* params);
vyx_status vyx_drop_reason_group_disable(vyx_drop_reason_group group, const void* params);
vyx_status vyx_drop_reason_group_unbind(vyx_drop_reason_group group);
vyx_status vyx_drop_reason_group_deinit(vyx_drop_reason_group group);

#ifdef __cplusplus
}
#endif

#undef VYX_LAYOUT_ASSERT
