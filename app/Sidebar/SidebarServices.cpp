/*
 * Holds the one process-wide service table, created on first use with its places empty.
 */
#include "Sidebar/SidebarServices.h"

namespace kestrove {

SidebarServices& SidebarServices::application() {
    static SidebarServices services;
    return services;
}

} // namespace kestrove
