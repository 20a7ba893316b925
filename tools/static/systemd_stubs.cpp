// The process-table library refers to a few login-manager queries that exist only as a
// shared library. The daemon never asks for the process items they serve, so the static
// build answers them with "not supported".
#include <sys/types.h>

#include <cerrno>

extern "C" {

int sd_pid_get_unit(pid_t, char**) {
    return -ENOSYS;
}
int sd_pid_get_user_unit(pid_t, char**) {
    return -ENOSYS;
}
int sd_pid_get_machine_name(pid_t, char**) {
    return -ENOSYS;
}
int sd_pid_get_owner_uid(pid_t, uid_t*) {
    return -ENOSYS;
}
int sd_pid_get_session(pid_t, char**) {
    return -ENOSYS;
}
int sd_pid_get_slice(pid_t, char**) {
    return -ENOSYS;
}
int sd_pid_get_user_slice(pid_t, char**) {
    return -ENOSYS;
}
int sd_session_get_seat(const char*, char**) {
    return -ENOSYS;
}

}  // extern "C"
