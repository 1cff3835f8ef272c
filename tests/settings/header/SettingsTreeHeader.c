/* sondrell/settings_tree.h compiles as C; on the Windows target its layout
 * assertions run here too. */
#include "sondrell/settings_tree.h"
#include "sondrell/plugin_api.h"

/* A host-side Destroy with the table's convention must fit the table. */
static void SONDRELL_THISCALL HostDestroy(SettingsTreeNode* self, unsigned int flags) {
    (void)self;
    (void)flags;
}
const SettingsTreeNodeVtable sondrellHeaderCheckVtable = {HostDestroy};
