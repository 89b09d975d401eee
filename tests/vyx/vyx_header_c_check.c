/* The header must stay usable from C. */
#include <vyx/vyx.h>

size_t vyx_c_header_record_size(void);

size_t vyx_c_header_record_size(void)
{
    return sizeof(vyx_acl_drop_aggregate_key);
}
