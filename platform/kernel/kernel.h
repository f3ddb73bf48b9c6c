// The kernel-shaped layer HLKDAQ runs on, in one include.
#pragma once

#include "platform/kernel/debugger.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/fault_injection.h"
#include "platform/kernel/hal.h"
#include "platform/kernel/interrupt.h"
#include "platform/kernel/io.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/strings.h"
#include "platform/kernel/sync.h"
