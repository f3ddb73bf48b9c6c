// The Win32 stand-in, as the system's code includes it. Everything here is our own, written from
// what the libraries and tools call; see the headers below for how each part behaves here.
#pragma once

#include "platform/win32/win32_types.h"

#include "platform/win32/clock.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/device_files.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/interlocked.h"
#include "platform/win32/paths.h"
#include "platform/win32/profile.h"
#include "platform/win32/registry.h"
#include "platform/win32/resources.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"
#include "platform/win32/threads.h"
