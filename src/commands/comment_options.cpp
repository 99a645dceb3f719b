/*
 * Takes the flag from the first source that has one; the first map holding the key ends the walk,
 * even when its value is null, which counts as false.
 */
#include "commands/comment_options.h"

#include <nlohmann/json.hpp>

#include "platform/cli.h"

namespace ormavex {

bool get_effective_include_comments(std::optional<bool> command_value) {
    if (command_value) return *command_value;
    for (cli::Context* ctx = cli::current_context(); ctx; ctx = ctx->parent()) {
        const auto& obj = ctx->obj();
        if (!obj || !obj->is_object()) continue;
        auto it = obj->find("include_comments");
        if (it == obj->end()) continue;
        const auto& v = *it;
        // The root stores a boolean; any other value counts by its truth.
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_null()) return false;
        if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
        if (v.is_number()) return v.get<double>() != 0.0;
        if (v.is_string()) return !v.get_ref<const std::string&>().empty();
        // What is left is mainly arrays and objects, which count as true once they hold an
        // element.
        return !v.empty();
    }
    return true;
}

}  // namespace ormavex
