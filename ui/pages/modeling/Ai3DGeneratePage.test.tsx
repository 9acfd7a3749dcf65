// The AI 3D page's uploads belong to the user who picked the photo: one still running when another
// user signs in lands nowhere, and the photo shown goes with the form. The PBR switch's name.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { uploadImage } from '../../services/cloud/upload';
import { useAi3DStore } from '../../stores/modeling/useAi3DStore';
import { useAuthStore } from '../../stores/useAuthStore';
import { useSettingsStore } from '../../stores/useSettingsStore';
import Ai3DGeneratePage from './Ai3DGeneratePage';

vi.mock('../../services/cloud/upload', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../services/cloud/upload')>()),
  uploadImage: vi.fn(),
}));

const signIn = (userId: string) =>
  act(() => {
    useAuthStore.setState({
      token: 'token-' + userId,
      isLoggedIn: true,
      user: { userId, nickname: userId, avatar: '', phone: '', goldCoins: 100 },
    });
  });

beforeEach(() => {
  localStorage.clear();
  URL.createObjectURL = vi.fn(() => 'blob:photo-of-a');
  URL.revokeObjectURL = vi.fn();
  signIn('user-a');
  useAi3DStore.getState().reset();
});
afterEach(() => vi.mocked(uploadImage).mockReset());

it.each([
  ['the input image', 'image_to_3d', 0],
  ['a view image', 'multi_view_to_3d', 2],
] as const)('%s uploaded for A and answered after B signed in leaves B’s form empty', async (_case, mode, slot) => {
  let answer!: (url: string) => void;
  vi.mocked(uploadImage).mockReturnValue(
    new Promise((resolve) => {
      answer = (url) => resolve({ code: 0, message: '', data: { url } } as Awaited<ReturnType<typeof uploadImage>>);
    }),
  );
  useAi3DStore.getState().setMode(mode);
  const { container } = render(
    <MemoryRouter>
      <Ai3DGeneratePage />
    </MemoryRouter>,
  );
  const photo = new File([new Uint8Array(8)], 'a.png', { type: 'image/png' });
  fireEvent.change(container.querySelectorAll('input[type="file"]')[slot], { target: { files: [photo] } });
  expect(uploadImage).toHaveBeenCalledTimes(1);

  signIn('user-b');
  await act(async () => answer('https://files.example/a.png'));

  expect(useAi3DStore.getState()).toMatchObject({ inputImageUrl: null, uploadedViews: {}, uploadedCount: 0 });
  expect(screen.queryByAltText('输入图片')).toBeNull();
});

it('the PBR switch is named as a switch, and a press turns the material off', () => {
  useSettingsStore.getState().updateSettings({ userMode: 'pro' });
  render(
    <MemoryRouter>
      <Ai3DGeneratePage />
    </MemoryRouter>,
  );
  const pbr = screen.getByRole('switch', { name: 'PBR 材质开关' });
  expect(pbr).toHaveAttribute('aria-checked', 'true');
  fireEvent.click(pbr);
  expect(useAi3DStore.getState().params.enablePBR).toBe(false);
  expect(pbr).toHaveAttribute('title', '开启 PBR 材质（生成带纹理的模型）');
});
