// C interface of the table library over fort_impl::Table.

#include <fort.h>

#include "fort_table.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <stdexcept>

// The C handle is just the C++ table, so each function below checks the pointer and forwards to
// impl.
struct ft_table {
    fort_impl::Table impl;
};

namespace {

// ft_set_border_style matches a style by the address of this object, not by its text; the renderer
// draws its '-' itself.
const struct ft_border_style kSimpleStyle = {"-"};

// These settings are table-wide and take FT_ANY_ROW and FT_ANY_COLUMN only; the row type takes any
// row and column.
constexpr uint32_t kCellProps = FT_CPROP_TEXT_ALIGN | FT_CPROP_LEFT_PADDING | FT_CPROP_RIGHT_PADDING;
constexpr uint32_t kSupportedProps = kCellProps | FT_CPROP_ROW_TYPE;

// libfort is C: a failure is a status, never an exception crossing into the caller.
template <typename Step>
int statusOf(Step step)
{
    // Any other exception, such as the length_error of a row or cell too large, becomes
    // FT_GEN_ERROR.
    try {
        step();
    } catch (const std::bad_alloc&) {
        return FT_MEMORY_ERROR;
    } catch (...) {
        return FT_GEN_ERROR;
    }
    return FT_SUCCESS;
}

int writeCell(ft_table_t* table, const char* cell)
{
    if (cell == nullptr) {
        return FT_EINVAL;
    }
    // The length comes from strlen, so a cell holds its text only up to the first NUL byte.
    return statusOf([&] { table->impl.write(cell, std::strlen(cell)); });
}

}  // namespace

extern "C" {

const struct ft_border_style* const FT_SIMPLE_STYLE = &kSimpleStyle;

ft_table_t* ft_create_table(void)
{
    // a nothrow new covers the table's own block, not what its members allocate
    try {
        return new ft_table();
    } catch (...) {
        return nullptr;
    }
}

void ft_destroy_table(ft_table_t* table)
{
    delete table;
}

int ft_set_border_style(ft_table_t* table, const struct ft_border_style* style)
{
    (void)table;
    // Only the FT_SIMPLE_STYLE pointer itself passes, so a separate struct holding "-" is refused.
    return style == FT_SIMPLE_STYLE ? FT_SUCCESS : FT_EINVAL;
}

int ft_set_cell_prop(ft_table_t* table, size_t row, size_t col, uint32_t property, int value)
{
    if (table == nullptr || property == 0 || (property & ~kSupportedProps) != 0) {
        return FT_EINVAL;
    }
    // One value serves every bit set in a call, and a row or column selector fails as soon as any
    // table-wide bit is among them.
    if ((property & kCellProps) != 0 && (row != FT_ANY_ROW || col != FT_ANY_COLUMN)) {
        return FT_EINVAL;
    }
    if ((property & FT_CPROP_TEXT_ALIGN) != 0 && value != FT_ALIGNED_LEFT) {
        return FT_EINVAL;
    }
    // This check comes before the cast to size_t below, where -1 would become SIZE_MAX.
    if ((property & (FT_CPROP_LEFT_PADDING | FT_CPROP_RIGHT_PADDING)) != 0 && value < 0) {
        return FT_EINVAL;
    }
    if ((property & FT_CPROP_ROW_TYPE) != 0 && value != FT_ROW_COMMON && value != FT_ROW_HEADER) {
        return FT_EINVAL;
    }
    // The simple style draws header rows like any other, so the row type
    // needs no state.
    return statusOf([&] {
        if ((property & FT_CPROP_LEFT_PADDING) != 0) {
            table->impl.setLeftPadding(static_cast<size_t>(value));
        }
        if ((property & FT_CPROP_RIGHT_PADDING) != 0) {
            table->impl.setRightPadding(static_cast<size_t>(value));
        }
    });
}

int ft_nwrite(ft_table_t* table, size_t count, const char* cell, ...)
{
    if (table == nullptr || count == 0) {
        return FT_EINVAL;
    }
    int status = writeCell(table, cell);
    va_list rest;
    va_start(rest, cell);
    // va_arg reads every further cell as const char*, so the caller must pass pointers there.
    for (size_t i = 1; i < count && FT_IS_SUCCESS(status); ++i) {
        status = writeCell(table, va_arg(rest, const char*));
    }
    va_end(rest);
    return status;
}

int ft_ln(ft_table_t* table)
{
    if (table == nullptr) {
        return FT_EINVAL;
    }
    table->impl.ln();
    return FT_SUCCESS;
}

int ft_add_separator(ft_table_t* table)
{
    if (table == nullptr) {
        return FT_EINVAL;
    }
    return statusOf([&] { table->impl.addSeparator(); });
}

size_t ft_cur_row(const ft_table_t* table)
{
    return table == nullptr ? 0 : table->impl.curRow();
}

size_t ft_cur_col(const ft_table_t* table)
{
    return table == nullptr ? 0 : table->impl.curCol();
}

size_t ft_row_count(const ft_table_t* table)
{
    return table == nullptr ? 0 : table->impl.rowCount();
}

size_t ft_col_count(const ft_table_t* table)
{
    return table == nullptr ? 0 : table->impl.colCount();
}

int ft_is_empty(const ft_table_t* table)
{
    return table == nullptr || table->impl.empty() ? 1 : 0;
}

const char* ft_to_string(const ft_table_t* table)
{
    if (table == nullptr) {
        return nullptr;
    }
    try {
        // render throws when a size overflows size_t or memory runs out; both reach the caller as
        // NULL.
        return table->impl.render();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
