#!/usr/bin/env python3
"""Writes descriptions_data.sql, the shipped device types, from the tables below.

The register maps are documented in docs/device-types.md; change both together and
run this script again (python3 db/make_descriptions.py).
"""
import os

# Register fields: (address, type, divider, description, options)
# options: ro (read only), hi (OrderHi: first register = low word),
# intel (bytes of each register swapped), size=N (text length), items=[(v, text)]
T_U16, T_I16, T_ENUM, T_TEXT, T_I32, T_U32, T_FLOAT, T_DOUBLE = 1, 2, 3, 4, 5, 6, 7, 11
GENERAL, MEMORY, INTERFACE, CHANNEL = 0, 1, 2, 3

BAUD = [(0, "9600"), (1, "19200"), (2, "38400"), (3, "57600"), (4, "115200")]


def reg(addr, typ, div, text, **opt):
    return dict(addr=addr, typ=typ, div=div, text=text, **opt)


def common():
    return [
        reg(0, T_U16, 0, "Type identifier", ro=True),
        reg(1, T_U16, 10, "Firmware version", ro=True),
        reg(2, T_U16, 0, "Bus address"),
        reg(3, T_ENUM, 0, "Baud rate", items=BAUD),
    ]


TYPES = []

# 101: analog input module, one channel per register data type.
analog_regs = common() + [
    reg(4, T_I16, 0, "Averaging, samples"),
    reg(10, T_TEXT, 0, "Location tag", size=8),
    reg(100, T_I16, 10, "Channel 1 value: temperature"),
    reg(101, T_U16, 0, "Channel 2 value: pulse counter"),
    reg(102, T_I32, 100, "Channel 3 value: pressure"),
    reg(104, T_U32, 10, "Channel 4 value: flow total", hi=True),
    reg(106, T_FLOAT, 2, "Channel 5 value: level", intel=True),
    reg(108, T_DOUBLE, 3, "Channel 6 value: energy"),
    reg(112, T_ENUM, 0, "Channel 7 value: valve state", items=[(0, "Closed"), (1, "Open"), (2, "Fault")]),
    reg(113, T_TEXT, 0, "Channel 8 value: sensor tag", size=4),
]
analog_sets = [
    ("General", "General settings", GENERAL, [0, 1, 2, 4, 10]),
    ("Interface", "Data interface", INTERFACE, [2, 3]),
]
for n, (addr, name) in enumerate([(100, "Temperature"), (101, "Pulse counter"), (102, "Pressure"),
                                  (104, "Flow total"), (106, "Level"), (108, "Energy"),
                                  (112, "Valve state"), (113, "Sensor tag")], start=1):
    lo, hi = 200 + 2 * (n - 1), 201 + 2 * (n - 1)
    analog_regs += [reg(lo, T_I16, 10, f"Channel {n} range low"), reg(hi, T_I16, 10, f"Channel {n} range high")]
    analog_sets.append((f"Channel{n}", f"Channel {n}: {name}", CHANNEL, [addr, lo, hi]))
TYPES.append(dict(id=101, name="ZA-8 analog input module", buff=256, run=0, regs=analog_regs, sets=analog_sets))

# 102: regulator with a run-state register (40) whose named values are the steps.
TYPES.append(dict(
    id=102, name="ZR-2 temperature regulator", buff=256, run=40,
    regs=common() + [
        reg(40, T_ENUM, 0, "Run state", items=[(0, "Stop"), (1, "Step 1: heating"), (2, "Step 2: holding"),
                                               (3, "Step 3: cooling")]),
        reg(41, T_I16, 10, "Step 1 set-point"),
        reg(42, T_I16, 10, "Step 2 set-point"),
        reg(43, T_I16, 10, "Step 3 set-point"),
        reg(44, T_U16, 0, "Holding time, min"),
        reg(100, T_I16, 10, "Temperature"),
        reg(101, T_I16, 10, "Output power, %", ro=True),
    ],
    sets=[
        ("General", "General settings", GENERAL, [0, 1, 2, 40, 41, 42, 43, 44]),
        ("Interface", "Data interface", INTERFACE, [2, 3]),
        ("Channel1", "Channel 1: temperature", CHANNEL, [100]),
        ("Channel2", "Channel 2: output power", CHANNEL, [101]),
    ]))

# 103: data logger; its memory is read through registers 0, 5..27 and 30.
logger_regs = [
    reg(0, T_U16, 0, "Type identifier", ro=True),
    reg(1, T_U16, 10, "Firmware version", ro=True),
    reg(2, T_U16, 0, "Bus address"),
    reg(3, T_ENUM, 0, "Baud rate", items=BAUD),
    reg(4, T_U16, 0, "Logging interval, s"),
    reg(5, T_U16, 0, "Period start: day"),
    reg(6, T_U16, 0, "Period start: month"),
    reg(7, T_U16, 0, "Period start: year"),
    reg(8, T_U16, 0, "Period end: day"),
    reg(9, T_U16, 0, "Period end: month"),
    reg(10, T_U16, 0, "Period end: year"),
    reg(11, T_U16, 0, "Import control (1 start, 0 end)"),
    reg(12, T_U16, 0, "Record status"),
    reg(13, T_U16, 0, "Record day", ro=True),
    reg(14, T_U16, 0, "Record month", ro=True),
    reg(15, T_U16, 0, "Record year", ro=True),
    reg(16, T_U16, 0, "Record hour", ro=True),
    reg(17, T_U16, 0, "Record minute", ro=True),
    reg(18, T_U16, 0, "Record second", ro=True),
]
logger_sets = [("General", "General settings", GENERAL, [0, 1, 2, 4]),
               ("Interface", "Data interface", INTERFACE, [2, 3])]
memory = [0] + list(range(5, 19))
for k in range(4):
    logger_regs.append(reg(19 + k, T_I16, 10, f"Channel {k + 1} value", ro=True))
    logger_sets.append((f"Channel{k + 1}", f"Channel {k + 1}: temperature", CHANNEL, [19 + k]))
    memory.append(19 + k)
logger_regs.append(reg(30, T_U16, 0, "Files found", ro=True))
memory.append(30)
logger_sets.append(("Memory", "Logger memory", MEMORY, memory))
TYPES.append(dict(id=103, name="ZL-4 data logger", buff=256, run=0, regs=logger_regs, sets=logger_sets))

# 104: recorder with a record archive (records from holding address 300 on).
TYPES.append(dict(
    id=104, name="ZM-4 archive recorder", buff=256, run=0,
    regs=common() + [
        reg(10, T_U16, 0, "Archive interval, s"),
        reg(100, T_I16, 10, "Channel 1 value"),
        reg(101, T_I16, 10, "Channel 2 value"),
        reg(102, T_I16, 10, "Channel 3 value"),
        reg(103, T_I16, 10, "Channel 4 value"),
        reg(200, T_U16, 0, "Channels per record", ro=True),
        reg(201, T_U16, 0, "Archive capacity, records", ro=True),
        reg(202, T_U16, 0, "Records stored (write 1 to erase)"),
    ],
    sets=[("General", "General settings", GENERAL, [0, 1, 2, 10]),
          ("Interface", "Data interface", INTERFACE, [2, 3])]
    + [(f"Channel{k}", f"Channel {k}", CHANNEL, [99 + k]) for k in range(1, 5)]
    + [("Archive", "Record archive", MEMORY, [200, 201, 202])]))

# 105: process module, eight channels of one register each with plausible plant
# quantities; the starter installation's simulated device is of this type. A simulated
# device answers each channel with one word from 0 to 999, which these dividers turn
# into the quantities below.
process_channels = [
    # (address, type, divider, set name, meaning)
    (100, T_I16, 10, "Supply temp", "supply water temperature, 0.1 °C"),
    (101, T_I16, 10, "Return temp", "return water temperature, 0.1 °C"),
    (102, T_U16, 0, "Pressure", "line pressure, kPa"),
    (103, T_I16, 10, "Humidity", "room humidity, 0.1 %"),
    (104, T_I16, 4, "Voltage", "supply voltage, 0.25 V"),
    (105, T_I16, 100, "Pump current", "pump current, 0.01 A"),
    (106, T_U16, 0, "Flow", "water flow, l/h"),
    (107, T_I16, 100, "Tank volume", "tank volume, 0.01 m³"),
]
process_regs = common() + [reg(a, t, d, f"Channel {n} value: {m}", ro=True)
                           for n, (a, t, d, _, m) in enumerate(process_channels, start=1)]
process_sets = [("General", "General settings", GENERAL, [0, 1, 2]),
                ("Interface", "Data interface", INTERFACE, [2, 3])]
process_sets += [(name, f"Channel {n}: {name}", CHANNEL, [a])
                 for n, (a, _, _, name, _) in enumerate(process_channels, start=1)]
TYPES.append(dict(id=105, name="ZP-8 process module", buff=256, run=0, regs=process_regs, sets=process_sets))


def q(text):
    return "'" + text.replace("'", "''") + "'"


def main():
    out = ["-- Generated by make_descriptions.py from its tables; see docs/device-types.md.", ""]
    reg_key = set_key = rs_key = item_key = 0
    for t in TYPES:
        out.append(f"-- {t['id']}: {t['name']}")
        out.append(f"INSERT INTO DEVICES (ID_DEVICE, DEVDESCR, BUFFSIZE, MANUALRUN) VALUES "
                   f"({t['id']}, {q(t['name'])}, {t['buff']}, {t['run']});")
        for order, r in enumerate(t["regs"]):
            reg_key += 1
            out.append(
                "INSERT INTO REGISTERS (ID_REGISTER, INDEX_DEVICE, REG_ORDER, REG_ID, STOREDTYPE, DIVIDER, FUNCRD, "
                "FUNCWR, ORDERHI, FORMATINTEL, DESCRIPTION, ACCSESS, SIZE) VALUES "
                f"({reg_key}, {t['id']}, {order}, {r['addr']}, {r['typ']}, {r['div']}, 3, 6, "
                f"{1 if r.get('hi') else 0}, {1 if r.get('intel') else 0}, {q(r['text'])}, "
                f"{1 if r.get('ro') else 0}, {r.get('size', 1)});")
            for v, text in r.get("items", []):
                item_key += 1
                out.append(f"INSERT INTO LISTITEMS (ID_LISTITEMS, INDEX_REGISTERS, ITEM_VALUE, DESCRIPTION) VALUES "
                           f"({item_key}, {reg_key}, {v}, {q(text)});")
        for name, caption, kind, addrs in t["sets"]:
            set_key += 1
            out.append(f"INSERT INTO SETS (ID_SET, INDEX_DEVICE, NAME, CAPTION, SETTYPE) VALUES "
                       f"({set_key}, {t['id']}, {q(name)}, {q(caption)}, {kind});")
            for order, a in enumerate(addrs):
                rs_key += 1
                out.append(f"INSERT INTO REGISTERSET (ID_REGISTERSET, INDEX_SETS, REGISTER, ITEM_ORDER) VALUES "
                           f"({rs_key}, {set_key}, {a}, {order});")
        out.append("")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "descriptions_data.sql")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
