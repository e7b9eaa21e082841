// The column lists records are selected with, each beside the names of its positions, so rows are read by
// name. A list and its names change together: each static_assert counts the list's columns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace mq {

constexpr std::size_t column_count(std::string_view list) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

inline constexpr char kUserCols[] =
    "id, email, password_hash IS NOT NULL, marketing_emails_enabled, archive_done_after_days, created_at";
struct UserCol {
  enum : std::size_t { id, email, has_password, marketing_emails_enabled, archive_done_after_days, created_at, count };
};
static_assert(column_count(kUserCols) == UserCol::count);

inline constexpr char kTicketCols[] =
    "id, board_id, status, name, description, assignee, color, drawing, checklist, focus_count, position, rotation, "
    "created_at, updated_at, done_at";
struct TicketCol {
  enum : std::size_t {
    id,
    board_id,
    status,
    name,
    description,
    assignee,
    color,
    drawing,
    checklist,
    focus_count,
    position,
    rotation,
    created_at,
    updated_at,
    done_at,
    count
  };
};
static_assert(column_count(kTicketCols) == TicketCol::count);

inline constexpr char kPageCols[] = "id, board_id, title, body, position, created_at, updated_at";
struct PageCol {
  enum : std::size_t { id, board_id, title, body, position, created_at, updated_at, count };
};
static_assert(column_count(kPageCols) == PageCol::count);

inline constexpr char kBoardCols[] = "id, user_id, name, color, background_color, position, created_at";
struct BoardCol {
  enum : std::size_t { id, user_id, name, color, background_color, position, created_at, count };
};
static_assert(column_count(kBoardCols) == BoardCol::count);

}  // namespace mq
