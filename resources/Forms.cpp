// Window definitions: positions and sizes in client pixels at 96 dpi.
#include "resources/Forms.h"

// Each entry names only what differs from a control's defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace resources {

using ui::Kind;

const ui::WindowDef kLanguageWindow{.name = "LanguageWindow",
                                    .caption = "Pelgar Installer",
                                    .client_width = 145,
                                    .client_height = 52,
                                    .top_most = true,
                                    .controls = {
                                        {.name = "prompt_label",
                                         .kind = Kind::Label,
                                         .rect = {8, 8, 128, 12},
                                         .text = "Please select a language."},
                                        {.name = "language_list",
                                         .kind = Kind::ComboBox,
                                         .rect = {8, 24, 89, 20},
                                         .tab_order = 0,
                                         .items = {"English", "Русский"},
                                         .item_index = 0},
                                        {.name = "ok_button",
                                         .kind = Kind::Button,
                                         .rect = {104, 24, 33, 20},
                                         .tab_order = 1,
                                         .text = "OK"},
                                    }};

const ui::WindowDef kInstallerWindow{
    .name = "InstallerWindow",
    .caption = "Pelgar Installer",
    .client_width = 489,
    .client_height = 289,
    .controls = {
        {.name = "banner", .kind = Kind::Picture, .rect = {0, 0, 137, 289}},
        {.name = "welcome_page",
         .kind = Kind::HtmlView,
         .rect = {144, 8, 337, 201},
         .tab_order = 7},
        {.name = "install_button",
         .kind = Kind::Button,
         .rect = {144, 216, 65, 20},
         .tab_order = 3,
         .enabled = false},
        {.name = "destination_edit",
         .kind = Kind::Edit,
         .rect = {216, 216, 265, 20},
         .tab_order = 2,
         .read_only = true},
        {.name = "exit_button", .kind = Kind::Button, .rect = {144, 240, 65, 20}, .tab_order = 4},
        {.name = "browse_button", .kind = Kind::Button, .rect = {216, 240, 65, 20}, .tab_order = 1},
        {.name = "shortcut_option",
         .kind = Kind::CheckBox,
         .rect = {288, 240, 97, 20},
         .tab_order = 5,
         .enabled = false},
        {.name = "russian_option",
         .kind = Kind::CheckBox,
         .rect = {384, 240, 97, 20},
         .tab_order = 6,
         .enabled = false},
        {.name = "separator", .kind = Kind::Panel, .rect = {144, 264, 337, 2}, .tab_order = 0},
        {.name = "version_label",
         .kind = Kind::Label,
         .rect = {144, 272, 0, 12},
         .auto_size = true},
        {.name = "notice_label",
         .kind = Kind::Label,
         .rect = {283, 272, 198, 12},
         .text = "Compact installer",
         .align_right = true},
        // Over the bottom of the welcome page, while the steps run.
        {.name = "install_progress",
         .kind = Kind::Progress,
         .rect = {144, 165, 337, 44},
         .visible = false},
        // Over the bottom of the welcome page, while the folder Browse took
        // is refused: why.
        {.name = "refusal_label",
         .kind = Kind::Label,
         .rect = {144, 187, 337, 22},
         .visible = false,
         .strip = true},
    }};

}  // namespace resources
