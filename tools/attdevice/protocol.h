#pragma once
// The line protocol between the driver library and the device stand-in, over TCP.
// Lines end with '\n'; fields are separated by '\t'.
//
// driver -> device, each answered by one line "OK\t<result>[\t<value>...]":
//   ENABLE <machine> <0|1>          OK 1
//   REGISTER <machine> <mask>       OK 1, or OK 0 when registration is refused
//   LASTERROR                       OK 1 <code>
//   STATUS <machine> <status>       OK 1 <value>  (status 6: records held), or OK 0
//   READALL <machine>               OK 1 <n>, then n lines
//                                   REC <enroll> <verify> <state> <y> <m> <d> <h> <n> <s> <wc>
//   CLEAR <machine>                 OK 1
// device -> driver, at any time once registered:
//   EVENT <enroll> <invalid> <state> <verify> <y> <m> <d> <h> <n> <s> <wc>
