// The kit's controls: each is found by its role and the words of its visible label, and is worked
// from the keyboard alone.
import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState, type ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { ChoiceButtons } from './ChoiceButtons';
import { NumberField } from './NumberField';
import { Select } from './Select';
import { Switch } from './Switch';

/** Holds a control's value in state, as a page's store would, and records what it was handed. */
function Held<T>({ start, control }: { start: T; control(value: T, set: (v: T) => void): ReactElement }) {
  const [value, setValue] = useState(start);
  return (
    <>
      {control(value, setValue)}
      <output data-testid="held">{JSON.stringify(value)}</output>
    </>
  );
}

const held = () => JSON.parse(screen.getByTestId('held').textContent ?? 'null');

describe('kit controls', () => {
  it.each<
    [string, ReactElement, () => HTMLElement, (user: ReturnType<typeof userEvent.setup>) => Promise<void>, unknown]
  >([
    [
      'a switch flips with the space bar',
      <Held start={false} control={(v, set) => <Switch label="真实切片" checked={v} onChange={set} />} />,
      () => screen.getByRole('switch', { name: '真实切片' }),
      (user) => user.keyboard(' '),
      true,
    ],
    [
      'a choice is reached with Tab and pressed with Enter',
      <Held
        start="low"
        control={(v, set) => (
          <ChoiceButtons
            title="渲染质量"
            options={[
              { key: 'low', label: '低' },
              { key: 'high', label: '高' },
            ]}
            value={v}
            onChange={set}
          />
        )}
      />,
      () => screen.getByRole('button', { name: '低' }),
      async (user) => {
        await user.tab();
        await user.keyboard('{Enter}');
      },
      'high',
    ],
    [
      "a drop-down takes the option chosen, with its key's own type",
      <Held
        start={10}
        control={(v, set) => (
          <Select
            label="最大缓存大小"
            value={v}
            options={[5, 10, 20].map((gb) => ({ key: gb, label: `${gb} GB` }))}
            onChange={set}
          />
        )}
      />,
      () => screen.getByRole('combobox', { name: '最大缓存大小' }),
      (user) => user.selectOptions(screen.getByRole('combobox', { name: '最大缓存大小' }), '20 GB'),
      20,
    ],
    [
      'a decimal field takes what is typed',
      <Held
        start={5}
        control={(v, set) => <NumberField label="凸起高度 (mm)" value={v} fallback={5} onChange={set} />}
      />,
      () => screen.getByRole('spinbutton', { name: '凸起高度 (mm)' }),
      async (user) => {
        await user.keyboard('{Control>}a{/Control}{Backspace}');
        await user.keyboard('2.25');
      },
      2.25,
    ],
    [
      'a whole field drops the fraction',
      <Held start={4} control={(v, set) => <NumberField whole label="孔数" value={v} fallback={4} onChange={set} />} />,
      () => screen.getByRole('spinbutton', { name: '孔数' }),
      async (user) => {
        await user.keyboard('{Control>}a{/Control}{Backspace}');
        await user.keyboard('6.8');
      },
      6,
    ],
  ])('%s', async (_case, element, control, work, after) => {
    const user = userEvent.setup();
    render(element);
    await user.tab();
    expect(control()).toHaveFocus();
    await work(user);
    expect(held()).toEqual(after);
  });

  it('a choice group is named by its title, and the current choice is the pressed one', () => {
    render(
      <ChoiceButtons
        title="材料"
        options={[
          { key: 'PLA', label: 'PLA' },
          { key: 'PETG', label: 'PETG' },
        ]}
        value="PETG"
        onChange={() => {}}
      />,
    );
    const group = screen.getByRole('group', { name: '材料' });
    expect(group).toContainElement(screen.getByRole('button', { name: 'PETG', pressed: true }));
    expect(screen.getByRole('button', { name: 'PLA', pressed: false })).toBeInTheDocument();
  });

  it.each([
    ['an emptied field', '', false, 4, 4],
    ['zero', '0', false, 0.6, 0.6],
    ['a decimal', '2.25', false, 5, 2.25],
    ['a negative decimal', '-30', false, 0, -30],
    ['a whole field with a fraction', '40.7', true, 100, 40],
    ['a whole field with a sign', '-3', true, 100, 100],
  ])("%s (%j) reads as its number or the field's fallback", (_case, text, whole, fallback, value) => {
    const seen: number[] = [];
    render(<NumberField label="宽" whole={whole} value={1} fallback={fallback} onChange={(v) => seen.push(v)} />);
    fireEvent.change(screen.getByRole('spinbutton', { name: '宽' }), { target: { value: text } });
    expect(seen).toEqual([value]);
  });

  it.each([
    ['keeps the emptied text until it is left', false, ''],
    ['shows the held value, its fallback, at once', true, '5'],
  ])('a cleared field %s', async (_case, showsHeldValue, shownWhileTyping) => {
    const user = userEvent.setup();
    render(
      <Held
        start={2}
        control={(v, set) => (
          <NumberField label="凸起高度 (mm)" value={v} fallback={5} showsHeldValue={showsHeldValue} onChange={set} />
        )}
      />,
    );
    const field = screen.getByRole('spinbutton', { name: '凸起高度 (mm)' });
    await user.click(field);
    await user.keyboard('{Backspace}');
    expect(field).toHaveValue(shownWhileTyping === '' ? null : Number(shownWhileTyping));
    expect(held()).toBe(5);
    await user.tab();
    expect(field).toHaveValue(5);
  });
});
