#pragma once
/*
 * Subset of libfort's C interface: tables of text cells written row by row and
 * rendered in the simple border style (no frame, columns joined by one blank,
 * separator lines of "-").
 *
 * Only what the simple style needs is offered. A table starts in that style
 * with libfort's default cell settings (left aligned, left and right padding
 * 1). Settings this subset cannot render are refused with FT_EINVAL rather
 * than drawn differently from libfort.
 */

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: 0 or more is success. */
#define FT_SUCCESS 0
#define FT_MEMORY_ERROR (-1)
#define FT_EINVAL (-2)
#define FT_INTERN_ERROR (-3)
#define FT_GEN_ERROR (-4)
#define FT_IS_SUCCESS(arg) ((arg) >= 0)
#define FT_IS_ERROR(arg) ((arg) < 0)

/* Row and column selectors of ft_set_cell_prop. */
#define FT_ANY_COLUMN (UINT_MAX)
#define FT_CUR_COLUMN (UINT_MAX - 1)
#define FT_ANY_ROW (UINT_MAX)
#define FT_CUR_ROW (UINT_MAX - 1)

/* Cell properties (bits; several may be set in one call to the same value). */
#define FT_CPROP_TEXT_ALIGN (1U << 1)
#define FT_CPROP_LEFT_PADDING (1U << 4)
#define FT_CPROP_RIGHT_PADDING (1U << 5)
#define FT_CPROP_ROW_TYPE (1U << 7)

/* Values of FT_CPROP_TEXT_ALIGN (only left alignment is rendered). */
#define FT_ALIGNED_LEFT 0

/* Values of FT_CPROP_ROW_TYPE. */
#define FT_ROW_COMMON 0
#define FT_ROW_HEADER 1

struct ft_table;
typedef struct ft_table ft_table_t;

/* A border style; this subset draws only FT_SIMPLE_STYLE. */
struct ft_border_style {
    const char *hor_separator_char;
};

extern const struct ft_border_style *const FT_SIMPLE_STYLE;

/* New empty table, or NULL when memory is short. */
ft_table_t *ft_create_table(void);
/* Releases the table and the text rendered from it; NULL is ignored. */
void ft_destroy_table(ft_table_t *table);

/* FT_SIMPLE_STYLE only; with a NULL table the default style is meant, which is
   already the simple one. */
int ft_set_border_style(ft_table_t *table, const struct ft_border_style *style);

/*
 * Text alignment and paddings are table-wide here: they take FT_ANY_ROW and
 * FT_ANY_COLUMN only. FT_CPROP_ROW_TYPE takes a row index, FT_CUR_ROW or
 * FT_ANY_ROW, and any column; it marks rows but does not change how the simple
 * style draws them.
 */
int ft_set_cell_prop(ft_table_t *table, size_t row, size_t col, uint32_t property, int value);

/* Writes count cells at the cursor, each moving it one column right. A NULL
   cell stops the write with FT_EINVAL; the cells before it stay written. */
int ft_nwrite(ft_table_t *table, size_t count, const char *cell, ...);
/* Moves the cursor to the first column of the next row. */
int ft_ln(ft_table_t *table);
/* Draws a separator line above the cursor's row. */
int ft_add_separator(ft_table_t *table);

/* Cursor and size. */
size_t ft_cur_row(const ft_table_t *table);
size_t ft_cur_col(const ft_table_t *table);
size_t ft_row_count(const ft_table_t *table);
size_t ft_col_count(const ft_table_t *table);
int ft_is_empty(const ft_table_t *table);

/* The rendered table; the text belongs to the table and stays valid until the
   table is changed, rendered again or destroyed. NULL on failure. */
const char *ft_to_string(const ft_table_t *table);

#ifdef __cplusplus
}
#endif
