"""The parts of the damage generator (tools/damage_bases.py) and of the measurement of the
repair (tools/measure_repair.py).

    bases     the messages of a Squish base, a JAM base or a folder area, read from the
              on-disk format description: where each lies in the files, and its digest
    damage    the damaged copy of a base's files, which remembers every byte it changed
    classes   the classes of damage, each a function of a base and a seeded random source

Zavik's own library is not used. Importers set sys.dont_write_bytecode first, so that no
__pycache__ appears in tools/.
"""
