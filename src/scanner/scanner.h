#pragma once
// The whole public surface of the scan engine.
#include "scanner/channel.h"
#include "scanner/children_page.h"
#include "scanner/drives.h"
#include "scanner/enum_dir.h"
#include "scanner/event.h"
#include "scanner/scan_tree.h"
#include "scanner/walk.h"
