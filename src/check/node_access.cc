// udev gives the node its group and mode when the device appears, from the rule; the
// group reaches the user's processes only at the next login. Each of these steps can be
// missing, and each has its own fix.
#include "check/node_access.h"

#include <grp.h>      // getgrgid, getgrouplist
#include <pwd.h>      // getpwuid
#include <sys/stat.h> // stat
#include <unistd.h>   // access, geteuid, getegid, getgroups

#include <cstdio> // printf, snprintf

constexpr int MAX_GROUPS = 256;
constexpr char RULE_NAME[] = "60-lumtra.rules";
constexpr char RULE_GROUP[] = "plugdev"; // the group the rule gives the node

// Where udev reads rules from; a rule anywhere else is never applied.
static const char *const read_dirs[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
// Where `cmake --install` puts the rule with its default prefix.
static const char unread_dir[] = "/usr/local/lib/udev/rules.d";

void pendant_node(int bus, int address, char *path, int size) {
    snprintf(path, size, "/dev/bus/usb/%03d/%03d", bus, address);
}

static void user_name(uid_t uid, char *name, size_t size) {
    passwd *pw = getpwuid(uid);
    if (pw)
        snprintf(name, size, "%s", pw->pw_name);
    else
        snprintf(name, size, "%u", static_cast<unsigned>(uid));
}

static void group_name(gid_t gid, char *name, size_t size) {
    group *gr = getgrgid(gid);
    if (gr)
        snprintf(name, size, "%s", gr->gr_name);
    else
        snprintf(name, size, "%u", static_cast<unsigned>(gid));
}

static bool in_configured_groups(gid_t gid) {
    passwd *pw = getpwuid(geteuid());
    if (!pw) return false;
    gid_t groups[MAX_GROUPS];
    int n = MAX_GROUPS;
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups, &n) < 0) n = MAX_GROUPS;
    for (int i = 0; i < n; i++)
        if (groups[i] == gid) return true;
    return false;
}

static bool in_login_groups(gid_t gid) {
    if (getegid() == gid) return true;
    gid_t groups[MAX_GROUPS];
    int n = getgroups(MAX_GROUPS, groups);
    for (int i = 0; i < n; i++)
        if (groups[i] == gid) return true;
    return false;
}

static bool file_exists(const char *dir) {
    char path[128];
    snprintf(path, sizeof path, "%s/%s", dir, RULE_NAME);
    return access(path, F_OK) == 0;
}

// The first directory udev reads that has the rule, or nullptr.
static const char *rule_dir() {
    for (const char *dir : read_dirs)
        if (file_exists(dir)) return dir;
    return nullptr;
}

struct NodeFacts {
    char node[32];
    char user[64];
    char owner[64];
    char group[64];
    unsigned mode;
    bool stat_ok;
    bool user_owns;
    bool group_rw;       // the group may read and write it
    bool group_is_rule;  // the group the rule gives
    bool configured;     // the user is in the node's group in /etc/group
    bool this_login;     // and this process has the group
    const char *rule_at; // where udev reads the rule from, or nullptr
    bool rule_unread;    // a copy lies where udev does not look
};

static void gather(NodeFacts *f, int bus, int address) {
    pendant_node(bus, address, f->node, sizeof f->node);
    user_name(geteuid(), f->user, sizeof f->user);
    struct stat st;
    f->stat_ok = stat(f->node, &st) == 0;
    if (f->stat_ok) {
        user_name(st.st_uid, f->owner, sizeof f->owner);
        group_name(st.st_gid, f->group, sizeof f->group);
        f->mode = st.st_mode & 07777;
        f->user_owns = st.st_uid == geteuid();
        f->group_rw = (st.st_mode & 060) == 060;
        group *rule_group = getgrnam(RULE_GROUP);
        f->group_is_rule = rule_group && rule_group->gr_gid == st.st_gid;
        f->configured = in_configured_groups(st.st_gid);
        f->this_login = in_login_groups(st.st_gid);
    }
    f->rule_at = rule_dir();
    f->rule_unread = file_exists(unread_dir);
}

static void print_node(const NodeFacts &f) {
    if (!f.stat_ok) {
        printf("  node %s: cannot be looked at either\n", f.node);
        return;
    }
    printf("  node %s: owner %s%s, group %s, mode %04o\n", f.node, f.owner,
           f.user_owns ? " (this user)" : "", f.group, f.mode);
    if (!f.configured)
        printf("  group %s: %s is not a member\n", f.group, f.user);
    else if (!f.this_login)
        printf("  group %s: %s is a member, but this login does not have it yet\n", f.group,
               f.user);
    else
        printf("  group %s: %s is a member, and this login has it\n", f.group, f.user);
}

static void print_rule(const NodeFacts &f) {
    if (f.rule_at) {
        printf("  udev rule %s: installed in %s\n", RULE_NAME, f.rule_at);
    } else if (f.rule_unread) {
        printf("  udev rule %s: only in %s, which udev does not read\n", RULE_NAME, unread_dir);
    } else {
        printf("  udev rule %s: not installed (udev reads /etc/udev/rules.d and "
               "/usr/lib/udev/rules.d)\n",
               RULE_NAME);
    }
}

// The first missing step is the one to fix: a group membership is no use on a node the
// rule never reached.
static void print_fix(const NodeFacts &f) {
    if (!f.rule_at && f.rule_unread) {
        printf("  fix: sudo ln -s %s/%s /etc/udev/rules.d/ && sudo udevadm control "
               "--reload-rules && sudo udevadm trigger\n",
               unread_dir, RULE_NAME);
    } else if (!f.rule_at) {
        printf("  fix: install the lumtra package, or sudo cp packaging/udev/%s "
               "/etc/udev/rules.d/ from its source; then sudo udevadm control --reload-rules "
               "&& sudo udevadm trigger\n",
               RULE_NAME);
    } else if (f.stat_ok && (!f.group_is_rule || !f.group_rw)) {
        printf("  fix: the rule has not reached this node yet: sudo udevadm control "
               "--reload-rules && sudo udevadm trigger, or unplug the pendant and plug it in "
               "again\n");
    } else if (f.stat_ok && !f.configured) {
        printf("  fix: sudo usermod -aG %s %s, then log out and in again\n", f.group, f.user);
    } else if (f.stat_ok && !f.this_login) {
        printf("  fix: log out and in again (or start a shell that has the group: newgrp %s)\n",
               f.group);
    } else {
        printf("  fix: unplug the pendant and plug it in again, so that udev sets its node up "
               "afresh\n");
    }
}

void explain_access(int bus, int address) {
    NodeFacts f = {};
    gather(&f, bus, address);
    printf("lumtra --check: pendant 04d8:fce2 on bus %d device %d: %s may not open %s: "
           "LIBUSB_ERROR_ACCESS\n",
           bus, address, f.user, f.node);
    print_node(f);
    print_rule(f);
    print_fix(f);
}
