'''A Secret Service for tests (a python-dbusmock template) that offers only the sessions asked for.

Parameters (JSON, with -p): "algorithms" (default ["plain"]): the session algorithms OpenSession
accepts, of "plain" and "dh-ietf1024-sha256-aes128-cbc-pkcs7"; any other is refused with
NotSupported, as a service without it refuses it. One unlocked default collection keeps the items
in memory; a secret travels in the clear over a plain session and encrypted over a dh session.
'''

import hashlib
import hmac
import os

import dbus
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False

COLLECTION_PATH = '/org/freedesktop/secrets/collection/login'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
DH = 'dh-ietf1024-sha256-aes128-cbc-pkcs7'

# The second Oakley group (RFC 2409), generator 2.
PRIME = int(
    'FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD'
    'EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED'
    'EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF', 16)


def hkdf(secret, length):
    key = hmac.new(b'\0' * 32, secret, hashlib.sha256).digest()
    return hmac.new(key, b'\x01', hashlib.sha256).digest()[:length]


def open_session(service, algorithm, value):
    if algorithm not in service.algorithms:
        raise dbus.exceptions.DBusException('no such algorithm', name='org.freedesktop.DBus.Error.NotSupported')
    service.sessions += 1
    path = dbus.ObjectPath('/org/freedesktop/secrets/session/%d' % service.sessions)
    service.opened.append(str(algorithm))
    if algorithm == 'plain':
        service.session_keys[path] = None
        return (dbus.String('', variant_level=1), path)
    private = int.from_bytes(os.urandom(128), 'big') % (PRIME - 3) + 2
    public = pow(2, private, PRIME)
    shared = pow(int.from_bytes(bytes(value), 'big'), private, PRIME)
    service.session_keys[path] = hkdf(shared.to_bytes(128, 'big'), 16)
    return (dbus.ByteArray(public.to_bytes(128, 'big'), variant_level=1), path)


def decode(service, secret):
    session, parameters, value, content_type = secret
    key = service.session_keys.get(session, False)
    if key is False:
        raise dbus.exceptions.DBusException('no such session', name='org.freedesktop.Secret.Error.NoSession')
    data = bytes(value)
    if key is not None:
        decryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(parameters))).decryptor()
        unpadder = padding.PKCS7(128).unpadder()
        data = unpadder.update(decryptor.update(data) + decryptor.finalize()) + unpadder.finalize()
    return data, str(content_type)


def encode(service, session, data, content_type):
    key = service.session_keys.get(session, False)
    if key is False:
        raise dbus.exceptions.DBusException('no such session', name='org.freedesktop.Secret.Error.NoSession')
    parameters = b''
    if key is not None:
        parameters = os.urandom(16)
        padder = padding.PKCS7(128).padder()
        encryptor = Cipher(algorithms.AES(key), modes.CBC(parameters)).encryptor()
        data = encryptor.update(padder.update(data) + padder.finalize()) + encryptor.finalize()
    return dbus.Struct((session, dbus.ByteArray(parameters), dbus.ByteArray(data), dbus.String(content_type)),
                       signature='oayays')


def matching(service, attributes):
    return [path for path, item in service.stored.items()
            if all(item['attributes'].get(k) == v for k, v in attributes.items())]


def search_items(service, attributes):
    return (dbus.Array(matching(service, dict(attributes)), signature='o'), dbus.Array([], signature='o'))


def get_secrets(service, items, session):
    found = {}
    for path in items:
        item = service.stored.get(str(path))
        if item:
            found[dbus.ObjectPath(path)] = encode(service, session, item['data'], item['content_type'])
    return dbus.Dictionary(found, signature='o(oayays)')


def delete_item(item):
    item.service.stored.pop(item.path, None)
    item.RemoveObject(item.path)
    return dbus.ObjectPath('/')


def create_item(collection, properties, secret, replace):
    service = collection.service
    attributes = dict(properties.get('org.freedesktop.Secret.Item.Attributes', {}))
    data, content_type = decode(service, secret)
    existing = matching(service, attributes) if replace else []
    if existing:
        path = existing[0]
    else:
        service.counter += 1
        path = '%s/%d' % (COLLECTION_PATH, service.counter)
        collection.AddObject(path, ITEM_IFACE, {
            'Locked': dbus.Boolean(False),
            'Label': properties.get('org.freedesktop.Secret.Item.Label', dbus.String('')),
            'Attributes': dbus.Dictionary(attributes, signature='ss'),
        }, [('Delete', '', 'o', delete_item)])
        item = service.objects_by_path(path)
        item.service = service
        item.path = path
    service.stored[path] = {'attributes': {str(k): str(v) for k, v in attributes.items()},
                           'data': data, 'content_type': content_type}
    return (dbus.ObjectPath(path), dbus.ObjectPath('/'))


def load(mock, parameters):
    from dbusmock.mockobject import objects

    mock.algorithms = [str(a) for a in parameters.get('algorithms', ['plain'])]
    mock.sessions = 0
    mock.counter = 0
    mock.session_keys = {}
    mock.stored = {}
    mock.opened = []
    mock.objects_by_path = lambda path: objects[path]

    mock.AddProperties(MAIN_IFACE, {'Collections': dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature='o')})
    mock.AddMethod(MAIN_IFACE, 'OpenSession', 'sv', 'vo', open_session)
    mock.AddMethod(MAIN_IFACE, 'SearchItems', 'a{ss}', 'aoao', search_items)
    mock.AddMethod(MAIN_IFACE, 'GetSecrets', 'aoo', 'a{o(oayays)}', get_secrets)
    mock.AddMethod(MAIN_IFACE, 'ReadAlias', 's', 'o',
                   'ret = dbus.ObjectPath("%s" if args[0] == "default" else "/")' % COLLECTION_PATH)
    mock.AddMethod(MAIN_IFACE, 'OpenedSessions', '', 'as', lambda self: dbus.Array(self.opened, signature='s'))
    mock.AddObject(COLLECTION_PATH, COLLECTION_IFACE, {
        'Locked': dbus.Boolean(False),
        'Label': dbus.String('Login'),
        'Items': dbus.Array([], signature='o'),
    }, [('CreateItem', 'a{sv}(oayays)b', 'oo', create_item)])
    objects[COLLECTION_PATH].service = mock
