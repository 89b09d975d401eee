#include <vyx/vyx.h>

// Placeholder bodies until the simulated drop source lands.
extern "C" {

vyx_status vyx_init(const vyx_init_params*) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_deinit(void) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_dbg_generate_dump(FILE*) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_user_channel_create(vyx_user_channel_type, vyx_user_channel_id* channel_id)
{
    static vyx_user_channel_id next = 1;
    if (channel_id != nullptr) {
        *channel_id = next++;
    }
    return VYX_STATUS_SUCCESS_E;
}
vyx_status vyx_user_channel_set(vyx_user_channel_id, const vyx_channel_mode_record*) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_user_channel_pull(vyx_user_channel_id) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_user_channel_destroy(vyx_user_channel_id) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_drop_reason_group_init(vyx_drop_reason_group, const vyx_group_attr_record*,
                                      const vyx_group_callbacks_record*)
{
    return VYX_STATUS_SUCCESS_E;
}
vyx_status vyx_drop_reason_group_bind(vyx_drop_reason_group, vyx_user_channel_id) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_drop_reason_group_enable(vyx_drop_reason_group, const void*) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_drop_reason_group_disable(vyx_drop_reason_group, const void*) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_drop_reason_group_unbind(vyx_drop_reason_group) { return VYX_STATUS_SUCCESS_E; }
vyx_status vyx_drop_reason_group_deinit(vyx_drop_reason_group) { return VYX_STATUS_SUCCESS_E; }

}
