/*
 * Answers a command that has no body here, after checking everything the command would have taken.
 * This way the page meets the same argument and state rejections first. kPlans lists those takes
 * for each command name, in the order the command bodies in the other command files take them.
 * not_built walks the matching plan and stops at the first failing step. Only when every step
 * passes does it return the one-argument not_built answer.
 */
#include "commands/not_built.h"

#include <array>
#include <initializer_list>

#include "commands/state_lookup.h"
#include "lib/command_args.h"
#include "models/json_reader.h"
#include "models/new_job_request.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

enum class Take {
    db,              // the database pool
    queue,           // the job queue
    manager,         // the update manager
    text,            // a required text argument
    flag,            // a required boolean argument
    optional_flag,   // a boolean argument that may be missing or null
    optional_texts,  // a list of texts that may be missing or null
    job_request,     // a NewJobRequest
    job_requests,    // a list of NewJobRequest
    settings,        // a Settings record
};

// name also appears in the rejection text, so it must match the key or parameter name that the
// command body uses.
struct Step {
    Take take;
    std::string_view name;  // the argument key, or the state's parameter name
};

// command is compared exactly with the name the caller passes to not_built.
struct Plan {
    std::string_view command;
    std::initializer_list<Step> steps;
};

// What each command takes before its body runs, in order.
const std::array<Plan, 18> kPlans{{
    {"check_engine_update", {{Take::db, "db"}}},
    {"upgrade_engine", {{Take::db, "db"}, {Take::queue, "queue"}, {Take::text, "tag"}}},
    {"install_ffmpeg", {{Take::db, "db"}, {Take::queue, "queue"}}},
    {"install_deno", {{Take::db, "db"}, {Take::queue, "queue"}}},
    {"probe_media", {{Take::text, "url"}, {Take::db, "db"}}},
    {"enqueue_job", {{Take::queue, "state"}, {Take::job_request, "request"}}},
    {"enqueue_jobs", {{Take::queue, "state"}, {Take::job_requests, "requests"}}},
    {"list_jobs", {{Take::queue, "state"}, {Take::optional_texts, "statuses"}}},
    {"cancel_job", {{Take::queue, "state"}, {Take::text, "id"}}},
    {"retry_job", {{Take::queue, "state"}, {Take::text, "id"}}},
    {"remove_job", {{Take::queue, "state"}, {Take::text, "id"}, {Take::flag, "deleteFile"}}},
    {"clear_finished", {{Take::queue, "state"}, {Take::flag, "deleteFiles"}}},
    {"get_thumbnail", {{Take::text, "url"}, {Take::db, "db"}}},
    {"detect_system_proxy", {}},
}};

// Only whether the request reads matters; the request itself is dropped.
tl::expected<void, std::string> read_job_request(const Json& value) {
    auto request = deserialize_new_job_request(value);
    if (!request) return tl::unexpected(request.error());
    return {};
}

// The first failure of taking `step`, as the page receives it.
tl::expected<void, Rejection> take(AppHandle& app, std::string_view command, const CommandArgs& args,
                                   const Step& step) {
    // Failures found here are wrapped with the key and the command, just as the command bodies
    // wrap a reader's text with invalid(). Texts from the CommandArgs readers are already wrapped
    // and pass through unchanged.
    auto argument_error = [&](std::string inner) { return reject_with_text(args.invalid(step.name, inner)); };
    auto argument = [&](tl::expected<void, std::string> read) -> tl::expected<void, Rejection> {
        if (!read) return argument_error(read.error());
        return {};
    };
    switch (step.take) {
        case Take::db:
            // A state only has to exist; state_missing gives the rejection naming step.name and
            // the command.
            if (!app.state().db()) return state_missing(step.name, command);
            return {};
        case Take::queue:
            if (!app.state().queue()) return state_missing(step.name, command);
            return {};
        case Take::manager:
            if (!app.state().manager()) return state_missing(step.name, command);
            return {};
        // The value read is discarded; only its failure text is used.
        case Take::text:
            if (auto read = args.required_string(step.name); !read) return reject_with_text(read.error());
            return {};
        case Take::flag:
            if (auto read = args.required_bool(step.name); !read) return reject_with_text(read.error());
            return {};
        case Take::optional_flag:
            if (auto read = args.optional_bool(step.name); !read) return reject_with_text(read.error());
            return {};
        case Take::optional_texts: {
            auto value = args.optional_value(step.name);
            if (!value) return reject_with_text(value.error());
            if (!*value) return {};
            // This is the same text read_statuses gives for a statuses value that is not an array,
            // so list_jobs refuses it alike either way.
            if (!(*value)->is_array()) return argument_error(invalid_type_error(**value, "a sequence"));
            for (const auto& item : **value)
                if (auto read = read_string(item); !read) return argument_error(read.error());
            return {};
        }
        case Take::job_request:
        case Take::job_requests:
        case Take::settings: {
            // The three record takes share the required lookup, so a missing key gives the same
            // missing-key text for each of them.
            auto value = args.required_value(step.name);
            if (!value) return reject_with_text(value.error());
            if (step.take == Take::job_request) return argument(read_job_request(*value));
            if (step.take == Take::settings) {
                // Settings are only checked to be an object; their fields are not read.
                if (!value->is_object()) return argument_error(invalid_type_error(*value, "struct Settings"));
                return {};
            }
            // Only job_requests reaches here. The array and each element are checked, and the
            // texts are wrapped, as in read_requests in download_commands.cpp.
            if (!value->is_array()) return argument_error(invalid_type_error(*value, "a sequence"));
            for (const auto& item : *value)
                if (auto read = read_job_request(item); !read) return argument_error(read.error());
            return {};
        }
    }
    // Every enumerator returns inside the switch; this line covers only a value outside them.
    return {};
}

}  // namespace

CommandResult not_built(AppHandle& app, std::string_view command, const Json& args) {
    CommandArgs reader(command, args);
    // The listed plan names are distinct, so at most one plan with steps applies to a command.
    for (const auto& plan : kPlans) {
        if (plan.command != command) continue;
        for (const auto& step : plan.steps)
            if (auto taken = take(app, command, reader, step); !taken) return tl::unexpected(taken.error());
    }
    // A command with no plan, or one whose steps all passed, gets the plain not-built answer.
    return not_built(command);
}

}  // namespace vexa
