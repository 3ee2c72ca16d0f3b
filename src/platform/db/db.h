#pragma once
// The database layer: connection, query, command and the SQL text helpers.

#include "platform/db/command.h"
#include "platform/db/connection.h"
#include "platform/db/params.h"
#include "platform/db/query.h"
#include "platform/db/settings.h"
#include "platform/db/sqltext.h"
#include "platform/db/strings.h"
