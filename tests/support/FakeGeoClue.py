'''A GeoClue2 service for tests (a python-dbusmock template).

Parameters (JSON, with -p): "authorized" (default true): whether Start grants the location;
"latitude", "longitude", "accuracy": the fix that Start delivers at once; "fix" (default true):
whether Start delivers one at all. The client's Deliver(latitude, longitude, accuracy) makes a
new location object and announces it with LocationUpdated, as GeoClue does on a new fix.
'''

import dbus

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = False

CLIENT_PATH = '/org/freedesktop/GeoClue2/Client/1'
CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_PATH = '/org/freedesktop/GeoClue2/Location/1'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def deliver(client, latitude, longitude, accuracy):
    client.delivered = getattr(client, 'delivered', 1) + 1
    path = '/org/freedesktop/GeoClue2/Location/%d' % client.delivered
    client.AddObject(path, LOCATION_IFACE, {
        'Latitude': dbus.Double(latitude),
        'Longitude': dbus.Double(longitude),
        'Accuracy': dbus.Double(accuracy),
    }, [])
    old = client.Get(CLIENT_IFACE, 'Location')
    client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(path))
    client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo', [old, dbus.ObjectPath(path)])


def load(mock, parameters):
    authorized = parameters.get('authorized', True)
    fix = parameters.get('fix', True)

    mock.AddProperties(MAIN_IFACE, {
        'InUse': dbus.Boolean(False),
        'AvailableAccuracyLevel': dbus.UInt32(8),
    })
    mock.AddMethod(MAIN_IFACE, 'GetClient', '', 'o', 'ret = dbus.ObjectPath("%s")' % CLIENT_PATH)

    if not authorized:
        start = 'raise dbus.exceptions.DBusException("denied", name="org.freedesktop.DBus.Error.AccessDenied")'
    elif fix:
        start = ('self.Set("%s", "Location", dbus.ObjectPath("%s")); self.Set("%s", "Active", True)'
                 % (CLIENT_IFACE, LOCATION_PATH, CLIENT_IFACE))
    else:
        start = 'self.Set("%s", "Active", True)' % CLIENT_IFACE

    mock.AddObject(CLIENT_PATH, CLIENT_IFACE, {
        'Location': dbus.ObjectPath('/'),
        'DesktopId': dbus.String(''),
        'RequestedAccuracyLevel': dbus.UInt32(0),
        'DistanceThreshold': dbus.UInt32(0),
        'TimeThreshold': dbus.UInt32(0),
        'Active': dbus.Boolean(False),
    }, [
        ('Start', '', '', start),
        ('Stop', '', '', 'self.Set("%s", "Active", False)' % CLIENT_IFACE),
        ('Deliver', 'ddd', '', deliver),
    ])
    mock.AddObject(LOCATION_PATH, LOCATION_IFACE, {
        'Latitude': dbus.Double(parameters.get('latitude', 12.9716)),
        'Longitude': dbus.Double(parameters.get('longitude', 77.5946)),
        'Accuracy': dbus.Double(parameters.get('accuracy', 25.0)),
        'Altitude': dbus.Double(-1.7976931348623157e308),
        'Speed': dbus.Double(-1.0),
        'Heading': dbus.Double(-1.0),
        'Description': dbus.String(''),
        'Timestamp': dbus.Struct((dbus.UInt64(0), dbus.UInt64(0)), signature='tt'),
    }, [])
