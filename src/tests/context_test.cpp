/*
 * Checks the application context that build_app_context derives from the embedded web build table.
 * It covers the single window record, the product identity and version, the semver parser and the
 * command permissions granted to the window. Each test builds its own context through context(),
 * so no state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include "startup.h"
#include "tray_panel.h"

namespace {

mq::AppContext context() {
  auto ctx = mq::build_app_context(std::make_unique<mq::EmbeddedAssets>(mq::kDistTable));
  EXPECT_TRUE(ctx.ok()) << ctx.error();
  return std::move(*ctx);
}

TEST(AppContext, MainWindowRecord) {
  auto ctx = context();
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Marblequill");
  // std::tie against make_tuple compares width and height in one assertion and prints both on
  // failure.
  EXPECT_EQ(std::tie(w.width, w.height), std::make_tuple(1100.0, 740.0));
  EXPECT_EQ(w.min_width, 720.0);
  EXPECT_EQ(w.min_height, 520.0);
  // The maximum size and the start position are optional, and all four must be unset.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.create && w.focusable && w.always_on_top && w.skip_taskbar && w.accept_first_mouse && w.resizable);
  EXPECT_FALSE(w.visible || w.focus || w.decorations || w.drag_drop_enabled || w.incognito || w.transparent);
}

TEST(AppContext, IdentityAndPackageInformation) {
  auto ctx = context();
  EXPECT_EQ(ctx.config.product_name, "Marblequill");
  EXPECT_EQ(ctx.config.version, "0.3.4");
  const auto& v = ctx.package_info.version;
  EXPECT_EQ(std::tie(v.major, v.minor, v.patch), std::make_tuple(0ull, 3ull, 4ull));
  EXPECT_TRUE(v.pre.empty() && v.build.empty());
  // size() counts bytes, so the em dash in the prefix contributes three of the 51.
  EXPECT_EQ(ctx.package_info.description.size(), 51u);
  EXPECT_TRUE(ctx.package_info.description.starts_with("Marblequill \u2014 "));
  EXPECT_EQ(ctx.config.dev_url.port, 5175);
  EXPECT_EQ(ctx.config.bundle_icons.size(), 5u);
  EXPECT_FALSE(ctx.config.content_security_policy);
  // Four bytes per RGBA pixel, so the default icon holds 1024 pixels.
  EXPECT_EQ(ctx.default_window_icon.width * ctx.default_window_icon.height * 4, 4096u);
}

TEST(ParseSemver, ReadsCoreAndOptionalParts) {
  auto v = mq::parse_semver("1.22.333-beta.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::tie(v->major, v->minor, v->patch), std::make_tuple(1ull, 22ull, 333ull));
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build.7");
  // Each string lacks one of the three numeric parts, or has an empty or non-digit part, and must
  // yield no value.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1..3", "a.b.c"}) EXPECT_FALSE(mq::parse_semver(bad)) << bad;
}

TEST(Permissions, NinetyTwoDefaultCommandsForTheMainWindowOnly) {
  auto ctx = context();
  const auto& p = ctx.permissions;
  EXPECT_EQ(p.size(), 92u);
  struct Case {
    const char* command;
    const char* label;
    bool own_content;
    bool allowed;
  } cases[] = {
      {"event.listen", "main", true, true},
      {"event.unlisten", "main", true, true},
      {"window.is_visible", "main", true, true},
      {"window.toggle_maximize", "main", true, true},
      {"tray.set_show_menu_on_left_click", "main", true, true},
      {"event.listen", "other", true, false},
      {"event.listen", "main-2", true, false},
      {"event.listen", "main", false, false},
      {"window.show", "main", true, false},
      {"window.hide", "main", true, false},
      {"window.set_position", "main", true, false},
      {"window.set_focus", "main", true, false},
      {"log.log", "main", true, false},
      {"shell.execute", "main", true, false},
      {"", "main", true, false},
  };
  // A command is granted only when the label is exactly "main" and the request comes from the
  // window's own content. "main-2" shows that labels are not matched by prefix.
  for (const auto& c : cases)
    EXPECT_EQ(p.allows(c.command, c.label, c.own_content), c.allowed) << c.command << " from " << c.label;
}

}  // namespace
