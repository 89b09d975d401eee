/* Built as C: the header must stay usable from C with its byte layout. */
#include <qzapi/qzapi.h>

#include <string.h>

int qz_header_c_check(void)
{
    qz_tele_threshold_key_t key;
    qz_tele_threshold_data_t data;
    memset(&key, 0, sizeof key);
    memset(&data, 0, sizeof data);
    key.type = QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER;
    data.data_type = QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE;
    qz_access_cmd cmd = QZ_ACCESS_CMD_ADD;
    return sizeof key == 12 && sizeof data == 20 && sizeof(qz_port_attributes_t) == 32 &&
           sizeof(qz_span_attrs_t) == 8 && cmd == 15 && qz_status_str(QZ_STATUS_SUCCESS) != NULL;
}
