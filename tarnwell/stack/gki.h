// The GKI kernel: buffers, queues, tasks, mailboxes, timers and timer lists.
#pragma once

#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/gki_timer_list.h"
