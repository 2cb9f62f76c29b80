// The stores of Outlook Express and Windows Mail (messages of the inbox, outbox and sent-mail
// folders; contacts) and of Windows Calendar.
#pragma once

#include "application/library/quillet/outlook_express_contact.h"
#include "application/library/quillet/outlook_express_message.h"
#include "application/library/quillet/windows_calendar.h"
