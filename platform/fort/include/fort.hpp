#pragma once
// C++ side of the libfort subset: fort::char_table over one ft_table_t.

#include <fort.h>

#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fort {

enum class text_align {
    left = FT_ALIGNED_LEFT,
};

class table_manipulator {
public:
    explicit constexpr table_manipulator(int value) : value_(value) {}
    constexpr int value() const { return value_; }

private:
    int value_;
};

// Marks the current row as a header row.
inline constexpr table_manipulator header{0};
// Ends the current row.
inline constexpr table_manipulator endr{1};
// Adds a separator above the current row.
inline constexpr table_manipulator separator{2};

class char_table {
public:
    // Throws std::bad_alloc when the table cannot be created.
    char_table() : table_(ft_create_table())
    {
        if (table_ == nullptr) {
            throw std::bad_alloc();
        }
    }

    ~char_table() { ft_destroy_table(table_); }

    char_table(const char_table&) = delete;
    char_table& operator=(const char_table&) = delete;

    char_table(char_table&& other) noexcept : table_(other.table_) { other.table_ = nullptr; }

    char_table& operator=(char_table&& other) noexcept
    {
        if (this != &other) {
            ft_destroy_table(table_);
            table_ = other.table_;
            other.table_ = nullptr;
        }
        return *this;
    }

    bool set_border_style(const struct ft_border_style* style)
    {
        return table_ != nullptr && FT_IS_SUCCESS(ft_set_border_style(table_, style));
    }

    // The cell setters apply to every row and column.
    bool set_cell_text_align(text_align value)
    {
        return set_all(FT_CPROP_TEXT_ALIGN, static_cast<int>(value));
    }

    bool set_cell_left_padding(unsigned value) { return set_padding(FT_CPROP_LEFT_PADDING, value); }

    bool set_cell_right_padding(unsigned value) { return set_padding(FT_CPROP_RIGHT_PADDING, value); }

    // One cell each.
    bool write(const char* str)
    {
        return table_ != nullptr && FT_IS_SUCCESS(ft_nwrite(table_, 1, str));
    }

    bool write(const std::string& str) { return write(str.c_str()); }

    char_table& operator<<(const table_manipulator& manipulator)
    {
        if (table_ == nullptr) {
            return *this;
        }
        if (manipulator.value() == header.value()) {
            ft_set_cell_prop(table_, FT_CUR_ROW, FT_ANY_COLUMN, FT_CPROP_ROW_TYPE, FT_ROW_HEADER);
        } else if (manipulator.value() == endr.value()) {
            ft_ln(table_);
        } else if (manipulator.value() == separator.value()) {
            ft_add_separator(table_);
        }
        return *this;
    }

    char_table& operator<<(const char* str)
    {
        write(str);
        return *this;
    }

    char_table& operator<<(const std::string& str)
    {
        write(str);
        return *this;
    }

    // Any other value is one cell holding its stream text.
    template <typename T>
    char_table& operator<<(const T& value)
    {
        std::ostringstream text;
        text << value;
        write(text.str());
        return *this;
    }

    // The rendered text (owned by the table) or null.
    const char* c_str() const { return table_ == nullptr ? nullptr : ft_to_string(table_); }

    // Throws std::runtime_error when the table cannot be rendered.
    std::string to_string() const
    {
        const char* text = c_str();
        if (text == nullptr) {
            throw std::runtime_error("libfort runtime error");
        }
        return std::string(text);
    }

    bool is_empty() const { return table_ == nullptr || ft_is_empty(table_) != 0; }
    std::size_t row_count() const { return table_ == nullptr ? 0 : ft_row_count(table_); }
    std::size_t col_count() const { return table_ == nullptr ? 0 : ft_col_count(table_); }

private:
    bool set_all(uint32_t property, int value)
    {
        return table_ != nullptr &&
               FT_IS_SUCCESS(ft_set_cell_prop(table_, FT_ANY_ROW, FT_ANY_COLUMN, property, value));
    }

    bool set_padding(uint32_t property, unsigned value)
    {
        if (value > static_cast<unsigned>(INT_MAX)) {
            return false;
        }
        return set_all(property, static_cast<int>(value));
    }

    ft_table_t* table_;
};

}  // namespace fort
