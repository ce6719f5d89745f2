/*
 * Builds SQL lists of status texts by filtering kJobStatuses with a predicate. Each fixed set is a
 * function-local static, built on its first call.
 */
#include "infrastructure/db/status_sql.h"

namespace vexa {

std::string status_list_sql(bool (*keep)(JobStatus)) {
    std::string list;
    for (JobStatus status : kJobStatuses) {
        if (!keep(status)) continue;
        list += list.empty() ? "('" : ", '";
        list += job_status_text(status);
        list += "'";
    }
    // An empty selection gives "()". Otherwise the first kept status opens with "('" and later
    // ones add ", '", so two statuses a and b give "('a', 'b')".
    return list.empty() ? "()" : list + ")";
}

const std::string& active_statuses_sql() {
    static const std::string list = status_list_sql(is_active);
    return list;
}

const std::string& finished_statuses_sql() {
    static const std::string list = status_list_sql(is_finished);
    return list;
}

const std::string& unfinished_statuses_sql() {
    // A captureless lambda converts to the plain function pointer that status_list_sql takes.
    static const std::string list = status_list_sql([](JobStatus status) { return !is_finished(status); });
    return list;
}

const std::string& idle_statuses_sql() {
    static const std::string list = status_list_sql([](JobStatus status) { return !is_active(status); });
    return list;
}

}  // namespace vexa
